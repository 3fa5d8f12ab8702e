// The page's views, drawn from the data block above it: the JSON that
// address_layout writes for each mode, by view ("place", "steps", "study"),
// and the colour scheme of its pictures. Addresses are "0x" and hexadecimal
// and are read as BigInt, which holds any 64-bit address exactly.
'use strict';
(function () {
	const data = JSON.parse(document.getElementById('data').textContent);
	const page = document.getElementById('page');
	const nav = document.getElementById('views');

	// ---- Text as the tool writes it ----

	function address(v) {
		if (typeof v === 'string' && /^0x[0-9a-f]+$/i.test(v))
			return BigInt(v);
		if (typeof v === 'number' && Number.isFinite(v))
			return BigInt(Math.round(v));   // an older form: exact below 2^53 only
		return null;
	}
	function hex(v) { return '0x' + v.toString(16).toUpperCase(); }
	function lowhex(v) { return v.toString(16); }
	// A size as the tool's text writes it: "32 bytes", "132.0 KiB".
	function size(bytes) {
		if (bytes < 1024n)
			return bytes + ' bytes';
		const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
		let v = Number(bytes), u = 0;
		while (v >= 1023.95 && u < units.length - 1) { v /= 1024; ++u; }
		return v.toFixed(1) + ' ' + units[u];
	}
	function distance(a, b) {
		const d = b >= a ? b - a : a - b;
		return (b >= a ? '+' : '-') + hex(d) + ' (' + size(d) + ')';
	}
	function range(m) { return lowhex(m.start) + '-' + lowhex(m.end); }
	// A mapping by its name, as a lecturer says it: a file by its base name
	// ("libc.so.6"), anything else by its kind ("[heap]"); its full path is
	// in its detail.
	function shownName(m) {
		if (!m.name)
			return '(anonymous)';
		const cut = m.name.replace(/ \(deleted\)$/, '');
		return cut.startsWith('/') ? cut.slice(cut.lastIndexOf('/') + 1) + (cut !== m.name ? ' (deleted)' : '') : m.name;
	}
	function fullName(m) { return m.name ? m.name : '(anonymous)'; }
	// Text a test and a reader can find whole: an address, a range, a name.
	function addr(text) { return el('span', {class: 'addr'}, text); }
	// A range as the kernel writes it, which wraps after its dash only
	// where a line cannot hold it whole.
	function rangeOf(start, end) {
		return el('span', {class: 'range'}, addr(lowhex(start) + '-'), el('wbr'), addr(lowhex(end)));
	}
	function fname(text) { return el('span', {class: 'fname'}, text); }

	function el(tag, attrs, ...children) {
		const e = document.createElement(tag);
		for (const [k, v] of Object.entries(attrs || {})) {
			if (v === null || v === undefined || v === false)
				continue;
			if (k === 'class')
				e.className = v;
			else if (k === 'text')
				e.textContent = v;
			else if (k.startsWith('on'))
				e.addEventListener(k.slice(2), v);
			else
				e.setAttribute(k, v === true ? '' : v);
		}
		for (const c of children)
			if (c !== null && c !== undefined)
				e.append(c);
		return e;
	}

	// ---- The colour scheme, as the pictures have it ----

	const scheme = data.scheme || [];
	function legendOf(kind) {
		const s = scheme.find(x => x.kind === kind);
		return s ? s.legend : kind;
	}
	function legend() {
		const ul = el('ul', {class: 'legend', 'aria-label': 'Legend'});
		for (const s of scheme)
			ul.append(el('li', {}, el('span', {class: 'swatch', style: 'background: var(--kind-' + s.kind + ')'}), s.legend));
		ul.append(el('li', {}, el('span', {class: 'swatch', style: 'background: repeating-linear-gradient(135deg, #eee 0 3px, #999 3px 4px)'}), 'folded'));
		ul.append(el('li', {}, el('span', {class: 'num'}, '1'), 'a line, by its number'));
		return ul;
	}

