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

	// ---- A map: mappings in address order, and the lines they hold ----

	function mappingOf(m) {
		return {start: address(m.start), end: address(m.end), perms: m.perms || '', name: m.name || '',
			kind: m.shade || (scheme.some(s => s.kind === m.kind) ? m.kind : 'read_only'), raw: m};
	}
	function holderOf(maps, a) {
		let lo = 0, hi = maps.length - 1;
		while (lo <= hi) {
			const mid = (lo + hi) >> 1;
			if (a < maps[mid].start)
				hi = mid - 1;
			else if (a >= maps[mid].end)
				lo = mid + 1;
			else
				return mid;
		}
		return -1;
	}
	const lineForm = /^([^\n]*?): 0x([0-9A-Fa-f]+)/;
	// A line from what the program wrote, "LABEL: 0xHEX", or from an object
	// that has its label and address.
	function lineOf(x, n) {
		if (typeof x === 'string') {
			const m = lineForm.exec(x);
			return m ? {n: n, label: m[1], address: BigInt('0x' + m[2]), text: x.replace(/\n$/, ''), raw: {}} : null;
		}
		const a = address(x.address);
		if (a === null)
			return null;
		const label = x.label || '';
		return {n: n, label: label, address: a, text: x.text || (label + ': ' + hex(a)), raw: x};
	}

	const landmarks = ['[heap]', '[stack]', '[vdso]', '[vvar]', '[vsyscall]'];
	// How many mappings the to-scale view draws a row each; above that it
	// folds as the folded view does.
	const scaleMost = 3000;
	// The to-scale view's rule: a row is scaleBase pixels high for a page
	// (4 KiB) or less, and scaleStep pixels higher for each doubling of its
	// size: its height grows with the logarithm of its size.
	const scaleBase = 22, scaleStep = 6;
	function scaled(bytes) { return scaleBase + scaleStep * Math.max(0, Math.log2(Math.max(1, Number(bytes))) - 12); }

	// The rows of a map, from the top: a mapping, a run of them folded into
	// one, a stretch of addresses with none, or where the process's part ends.
	function rowsOf(maps, lines, keep, toScale, userEnd) {
		const n = maps.length, kept = new Uint8Array(n);
		const all = toScale && n <= scaleMost;
		for (const l of lines)
			if (l.holder >= 0)
				for (let i = Math.max(0, l.holder - 2); i <= Math.min(n - 1, l.holder + 2); ++i)
					kept[i] = 1;
		const seen = new Set();
		for (let i = 0; i < n; ++i) {
			if (all || keep.has(i))
				kept[i] = 1;
			if (landmarks.includes(maps[i].name) && !seen.has(maps[i].name)) {
				seen.add(maps[i].name);
				kept[i] = 1;
			}
		}
		const rows = [];
		let endShown = false;
		function gap(top, bottom) {
			if (userEnd !== null && !endShown && bottom < userEnd && userEnd <= top) {
				if (top > userEnd)
					rows.push({kind: 'gap', size: top - userEnd, outside: true});
				rows.push({kind: 'end'});
				endShown = true;
				top = userEnd;
			}
			if (top > bottom)
				rows.push({kind: 'gap', size: top - bottom, outside: userEnd !== null && bottom >= userEnd,
					bottom: bottom === 0n});
		}
		if (userEnd !== null && (n === 0 || maps[n - 1].end <= userEnd))
			gap(userEnd, n === 0 ? userEnd : maps[n - 1].end);
		for (let k = n; k-- > 0;) {
			const last = k;
			while (!kept[k] && k > 0 && !kept[k - 1])
				--k;
			const row = {kind: k === last ? 'mapping' : 'folded', first: k, last: last, size: 0n};
			for (let i = k; i <= last; ++i)
				row.size += maps[i].end - maps[i].start;
			rows.push(row);
			gap(maps[k].start, k > 0 ? maps[k - 1].end : 0n);
		}
		return rows;
	}

	// A line's text, its address kept whole.
	function lineWords(l) {
		const at = l.text.lastIndexOf('0x');
		if (at < 0)
			return [l.text];
		const end = l.text.slice(at).search(/[^0-9A-Fa-fx]/);
		const upto = end < 0 ? l.text.length : at + end;
		return [l.text.slice(0, at), addr(l.text.slice(at, upto)), l.text.slice(upto)].filter(x => x !== '');
	}

	// Draws a map into box; calls show(what) with what the pointer or the
	// focus is on, and pick(what) when it is clicked or chosen by key.
	function drawMap(box, maps, lines, opts) {
		box.textContent = '';
		const keep = opts.changed || new Set();
		const rows = rowsOf(maps, lines, keep, opts.toScale, opts.userEnd);
		const map = el('div', {class: 'map', role: 'list', 'aria-label': 'The address space, high addresses at the top'});
		const byHolder = new Map();
		for (const l of lines) {
			if (!byHolder.has(l.holder))
				byHolder.set(l.holder, []);
			byHolder.get(l.holder).push(l);
		}
		for (const r of rows) {
			let row;
			if (r.kind === 'end') {
				row = el('div', {class: 'row end', role: 'listitem'},
					el('span', {class: 'label'}, 'The process\'s part of the address space ends at ', addr(hex(opts.userEnd)), '; above, nothing is its to map'));
			} else if (r.kind === 'gap') {
				const h = opts.toScale ? scaled(r.size) : 15;
				row = el('div', {class: 'row gap', role: 'listitem', style: 'min-height:' + h + 'px'},
					el('span', {class: 'label'}, '\u22EE ' + size(r.size) + (r.outside ? ' not the process\'s to map' : ' unmapped') + (r.bottom ? ', down to 0' : '')),
					el('div', {class: 'bar'}));
			} else {
				const m = maps[r.first], one = r.kind === 'mapping';
				const held = one ? (byHolder.get(r.first) || []) : [];
				held.sort((a, b) => (a.address > b.address ? -1 : a.address < b.address ? 1 : 0));
				const lineH = 20;
				let h = opts.toScale ? scaled(r.size) : 22;
				h = Math.max(h, lineH * held.length + 6);
				const label = one ? range(m) + ' ' + m.perms + ' ' + shownName(m)
					: lowhex(m.start) + '-' + lowhex(maps[r.last].end) + ' ' + (r.last - r.first + 1) + ' mappings, ' + size(r.size);
				// The range, the permissions and the name, each whole: the
				// label wraps between them.
				const labelNode = one
					? el('span', {class: 'label'}, rangeOf(m.start, m.end), ' ', el('span', {class: 'perms mono'}, m.perms), ' ', fname(shownName(m)))
					: el('span', {class: 'label'}, rangeOf(m.start, maps[r.last].end), ' ' + (r.last - r.first + 1) + ' mappings, ' + size(r.size) + ', folded');
				const words = one
					? 'mapping ' + label + ', ' + size(r.size) + ', ' + legendOf(m.kind) + (keep.has(r.first) ? ', changed at this step' : '') +
						(held.length ? ', holds line ' + held.map(l => l.n).join(' and ') : '')
					: 'folded: ' + label;
				const bar = el('div', {class: 'bar', style: one ? 'background: var(--kind-' + m.kind + ')' : null});
				const list = el('span', {class: 'held'});
				// Each mark where its line lies in the mapping, or as near as
				// the others beside it leave room for.
				const ys = held.map(l => Number((m.end - l.address) * 10000n / (m.end - m.start)) / 10000 * h);
				for (let i = 0; i < ys.length; ++i)
					ys[i] = Math.max(ys[i], i > 0 ? ys[i - 1] + 20 : 10);
				for (let i = ys.length; i-- > 0;)
					ys[i] = Math.min(ys[i], i + 1 < ys.length ? ys[i + 1] - 20 : h - 10);
				for (const [i, l] of held.entries()) {
					const y = ys[i];
					const mark = el('span', {class: 'mark', style: 'top:' + y + 'px', 'aria-hidden': 'true', 'data-line': l.n}, String(l.n));
					bar.append(mark);
					const item = el('span', {class: 'line' + (opts.newLine === l.n ? ' new' : ''), tabindex: 0, role: 'button',
						'data-line': l.n},
						el('span', {class: 'num'}, String(l.n)), ...lineWords(l), el('span', {class: 'visually-hidden'}, ', in ' + shownName(m)));
					list.append(item);
				}
				row = el('div', {class: 'row ' + r.kind + (keep.has(r.first) && one ? ' changed' : ''), role: 'listitem',
					tabindex: 0, 'aria-label': words, style: 'min-height:' + h + 'px', 'data-first': r.first, 'data-last': r.last},
					labelNode, bar, list);
				row._what = one ? {mapping: m, index: r.first, held: held} : {folded: maps.slice(r.first, r.last + 1)};
				for (const item of list.children)
					item._what = {line: lines.find(l => l.n === Number(item.dataset.line)), mapping: m};
				for (const mark of bar.children)
					mark._what = {line: lines.find(l => l.n === Number(mark.dataset.line)), mapping: m};
			}
			map.append(row);
		}
		const outside = lines.filter(l => l.holder < 0);
		if (outside.length)
			map.append(el('p', {class: 'note'}, 'In no mapping: ' + outside.map(l => l.n + '. ' + l.text).join('; ')));
		box.append(map);
		// Where the pointer or the focus is, the detail shows; a click keeps it.
		function target(e) {
			let t = e.target;
			while (t && t !== box && !t._what)
				t = t.parentElement;
			return t && t._what ? t : null;
		}
		box._opts = opts;
		if (!box._wired) {
			box._wired = true;
			box.addEventListener('mouseover', e => { const t = target(e); if (t) box._opts.show(t._what); });
			box.addEventListener('mouseleave', () => box._opts.show(null));
			box.addEventListener('focusin', e => { const t = target(e); if (t) box._opts.show(t._what); });
			box.addEventListener('click', e => { const t = target(e); if (t) pick(t); });
			box.addEventListener('keydown', e => {
				if (e.key !== 'Enter' && e.key !== ' ')
					return;
				const t = target(e);
				if (t) { pick(t); e.preventDefault(); }
			});
		}
		function pick(t) {
			for (const s of box.querySelectorAll('.selected'))
				s.classList.remove('selected');
			t.classList.add('selected');
			box._opts.pick(t._what);
		}
		// Drawn again for another step: what was chosen stays chosen.
		if (opts.chosen)
			for (const r of map.children)
				if (r._what && r._what.mapping && r._what.mapping.start === opts.chosen.start && r._what.mapping.name === opts.chosen.name)
					r.classList.add('selected');
	}

	// The map as a table, the text the picture stands for.
	// Shown on request; on paper always (the print style opens it). The
	// state is the view's, kept from one step to the next.
	function mapTable(maps, lines, changed, state) {
		const most = 3000;
		const inner = el('div', {class: 'astable-body', id: 'table-' + state.id});
		inner.hidden = !state.open;
		const toggle = el('button', {class: 'astable-toggle', 'aria-expanded': state.open ? 'true' : 'false', 'aria-controls': inner.id,
			onclick: () => {
				state.open = !state.open;
				inner.hidden = !state.open;
				toggle.setAttribute('aria-expanded', state.open ? 'true' : 'false');
			}}, 'The map as a table (' + maps.length + ' mappings)');
		const d = el('div', {class: 'astable'}, toggle, inner);
		const t = el('table', {class: 'stack'}, el('thead', {}, el('tr', {}, el('th', {}, 'range'), el('th', {}, 'size'), el('th', {}, 'perms'),
			el('th', {}, 'name'), el('th', {}, 'kind'), el('th', {}, 'lines'))));
		const body = el('tbody');
		for (let i = maps.length; i-- > Math.max(0, maps.length - most);) {
			const m = maps[i];
			const held = lines.filter(l => l.holder === i).map(l => l.n + '. ' + l.text).join('; ');
			body.append(el('tr', {class: changed.has(i) ? 'changed' : null}, el('td', {}, rangeOf(m.start, m.end)), el('td', {class: 'nowrap'}, size(m.end - m.start)),
				el('td', {class: 'mono'}, m.perms), el('td', {}, fname(fullName(m)), changed.has(i) ? ' (changed)' : ''), el('td', {}, legendOf(m.kind)), el('td', {}, held)));
		}
		t.append(body);
		inner.append(t);
		stackHeads(t);
		if (maps.length > most)
			inner.append(el('p', {class: 'note'}, 'The highest ' + most + ' of them.'));
		return d;
	}

	// ---- The detail of what the pointer or the focus is on ----

	function perms(p) {
		const said = [];
		if (p[0] === 'r') said.push('read');
		if (p[1] === 'w') said.push('write');
		if (p[2] === 'x') said.push('execute');
		return (said.length ? said.join(', ') : 'no access') + (p[3] === 's' ? '; shared' : p[3] === 'p' ? '; private (copy on write)' : '');
	}
	// The side panel: the legend, and below it the detail.
	function sidePanel() {
		const aside = el('aside', {class: 'detail', tabindex: 0, 'aria-label': 'Legend and detail'});
		const part = el('div', {'aria-live': 'polite'});
		aside.append(legend(), part);
		return {aside: aside, part: part};
	}
	function detail(aside, what, lead) {
		aside.textContent = '';
		if (!what) {
			aside.append(el('h2', {}, 'Detail'), el('p', {}, lead));
			return;
		}
		const dl = el('dl');
		const add = (k, v) => dl.append(el('dt', {}, k), el('dd', {}, v));
		if (what.folded) {
			const f = what.folded;
			let total = 0n;
			for (const m of f)
				total += m.end - m.start;
			aside.append(el('h2', {}, f.length + ' mappings, folded'));
			add('range', el('span', {}, rangeOf(f[0].start, f[f.length - 1].end)));
			add('mapped', size(total));
			const ul = el('ul');
			for (const m of f.slice(-12).reverse())
				ul.append(el('li', {}, rangeOf(m.start, m.end), ' ', el('span', {class: 'mono'}, m.perms), ' ', fname(shownName(m))));
			if (f.length > 12)
				ul.append(el('li', {}, '\u2026 and ' + (f.length - 12) + ' more below'));
			add('the highest', ul);
			aside.append(dl);
			return;
		}
		const m = what.mapping;
		if (what.line) {
			const l = what.line;
			aside.append(el('h2', {}, 'Line ' + l.n + ': ' + l.label));
			add('line', el('code', {}, ...lineWords(l)));
			// What it is, in the table's own sentences, from the tool.
			const said = ((l.raw.inside || {}).phrases || []);
			if (said.length) {
				const ul = el('ul');
				said.forEach((p, i) => ul.append(el('li', {}, (i === 0 ? '= ' : '') + p)));
				add('what lies there', ul);
			}
			if (l.raw.to_next)
				add('to the next line', el('span', {}, addr(l.raw.to_next.split(' ')[0]), ' ' + l.raw.to_next.split(' ').slice(1).join(' ')));
			add('in', m ? fname(shownName(m)) : 'no mapping');
		} else {
			aside.append(el('h2', {}, fname(shownName(m))));
		}
		if (m) {
			add('name', fname(fullName(m)));
			add('range', el('span', {}, addr(hex(m.start)), ' to ', addr(hex(m.end))));
			add('size', size(m.end - m.start));
			add('permissions', el('span', {}, el('code', {}, m.perms), ' ' + perms(m.perms)));
			add('kind', el('span', {}, el('span', {class: 'swatch', style: 'background: var(--kind-' + m.kind + ')'}), legendOf(m.kind)));
			if (m.raw.offset !== undefined && m.name && m.name.startsWith('/'))
				add('file offset', addr(m.raw.offset));
			if (m.raw.inode)
				add('inode', String(m.raw.inode));
			if (m.raw.memory_said)
				add('memory', m.raw.memory_said);
			if (what.held && what.held.length) {
				const ul = el('ul');
				for (const l of what.held)
					ul.append(el('li', {}, l.n + '. ', ...lineWords(l)));
				add('lines', ul);
			}
		}
		aside.append(dl);
	}

	// ---- Views ----

	const views = [];
	function view(id, title) {
		const section = el('section', {class: 'view', id: 'view-' + id, 'aria-label': title, role: 'tabpanel'});
		const button = el('button', {role: 'tab', 'aria-selected': 'false', 'aria-controls': section.id, id: 'tab-' + id,
			onclick: () => choose(id)}, title);
		nav.append(button);
		page.append(section);
		views.push({id: id, section: section, button: button});
		return section;
	}
	function choose(id) {
		for (const v of views) {
			const on = v.id === id;
			v.section.classList.toggle('shown', on);
			v.button.setAttribute('aria-selected', on ? 'true' : 'false');
			if (on && v.onshow)
				v.onshow();
		}
		current = id;
	}
	let current = null;
	nav.setAttribute('role', 'tablist');

	// The presentation mode, for a projector: larger type, and the whole
	// screen where the browser allows it. The P key reaches it from anywhere
	// but a field.
	const present = el('button', {class: 'toggle present-switch', 'aria-pressed': 'false', 'aria-keyshortcuts': 'P',
		onclick: () => presenting(!document.documentElement.classList.contains('present'))}, 'Presentation (P)');
	nav.after(present);
	function presenting(on) {
		document.documentElement.classList.toggle('present', on);
		present.setAttribute('aria-pressed', on ? 'true' : 'false');
		const root = document.documentElement;
		try {
			if (on && !document.fullscreenElement && root.requestFullscreen)
				root.requestFullscreen().catch(() => {});
			else if (!on && document.fullscreenElement && document.exitFullscreen)
				document.exitFullscreen().catch(() => {});
		} catch (e) {
			// the browser refuses the whole screen: the larger type is enough
		}
	}
	document.addEventListener('keydown', e => {
		if ((e.key !== 'p' && e.key !== 'P') || e.altKey || e.ctrlKey || e.metaKey ||
		    ['INPUT', 'SELECT', 'TEXTAREA'].includes(e.target.tagName))
			return;
		presenting(!document.documentElement.classList.contains('present'));
		e.preventDefault();
	});

	function scaleSwitch(onchange) {
		const note = el('p', {class: 'note'});
		const button = el('button', {class: 'toggle scale', 'aria-pressed': 'false'}, 'To scale');
		const say = on => {
			note.textContent = on
				? 'To scale, logarithmically: a row, mapping or gap, is ' + scaleBase + ' px high for 4 KiB and ' + scaleStep + ' px higher each time its size doubles (1 MiB: ' + scaled(1n << 20n) + ' px, 1 GiB: ' + scaled(1n << 30n) + ', 1 TiB: ' + scaled(1n << 40n) + '). Up to ' + scaleMost + ' mappings get a row each.'
				: 'Folded: a row for each mapping that holds a line, two beside each, and the kernel\'s own; a run of the others is one row, a gap one row whatever its size.';
		};
		button.addEventListener('click', () => {
			const on = button.getAttribute('aria-pressed') !== 'true';
			button.setAttribute('aria-pressed', on ? 'true' : 'false');
			say(on);
			onchange(on);
		});
		say(false);
		return {button: button, note: note};
	}

	// One run: the map as it was about to exit, and its lines.
	function placeView(doc) {
		const section = view('place', 'The map');
		const maps = (doc.mappings || []).map(mappingOf);
		const lines = (doc.lines || []).map((x, i) => lineOf(x, i + 1)).filter(Boolean);
		for (const l of lines)
			l.holder = holderOf(maps, l.address);
		const userEnd = address(doc.user_end);
		const box = el('div', {class: 'mapbox'});
		const side = sidePanel(), aside = side.part;
		const lead = 'Point at a mapping or a line, or move to one with Tab, for its detail; click it or press Enter to keep it here.';
		let chosen = null, toScale = false;
		const sw = scaleSwitch(on => { toScale = on; draw(); });
		const drawn = el('div');
		box.append(drawn, mapTable(maps, lines, new Set(), {id: 'place', open: false}));
		section.append(el('div', {class: 'controls'}, sw.button, sw.note),
			el('div', {class: 'columns'}, box, side.aside));
		function draw() {
			drawMap(drawn, maps, lines, {toScale: toScale, userEnd: userEnd, changed: new Set(),
				show: w => detail(aside, w || chosen, lead), pick: w => { chosen = w; detail(aside, w, lead); },
				chosen: chosen && chosen.mapping});
		}
		draw();
		detail(aside, null, lead);
	}

	// The run as it went: the map at each step.
	function stepsView(doc) {
		const section = view('steps', 'The run, step by step');
		const all = doc.steps || [];
		const n = all.length;
		// The map at step k: the step's own where it has one, else the one
		// before it with the step's changes made. Kept for every 32nd step.
		const kept = new Map();
		function mapAt(k) {
			if (k < 0)
				return [];
			const s = all[k];
			if (Array.isArray(s.mappings))
				return s.mappings.map(mappingOf);
			if (kept.has(k))
				return kept.get(k);
			let j = k;
			while (j > 0 && !Array.isArray(all[j - 1].mappings) && !kept.has(j - 1))
				--j;
			let maps = j > 0 ? mapAt(j - 1) : [];
			for (let i = j; i <= k; ++i) {
				maps = apply(maps, all[i].changes || []);
				if (i % 32 === 0 || i === k)
					kept.set(i, maps);
			}
			return maps;
		}
		function cut(maps, s, e) {
			const out = [];
			for (const m of maps) {
				if (m.end <= s || m.start >= e) {
					out.push(m);
					continue;
				}
				if (m.start < s)
					out.push(Object.assign({}, m, {end: s}));
				if (m.end > e)
					out.push(Object.assign({}, m, {start: e}));
			}
			return out;
		}
		function apply(maps, changes) {
			let out = maps;
			for (const c of changes) {
				const s = address(c.start), e = address(c.end);
				if (s === null || e === null)
					continue;
				out = cut(out, s, e);
				if (c.kind === 'appeared' || c.kind === 'grew' || c.kind === 'permissions') {
					let m = mappingOf(c);
					if (c.kind === 'grew') {
						const next = out.find(x => (x.end === s || x.start === e) && x.name === m.name && x.perms === m.perms);
						if (next) {
							out = out.filter(x => x !== next);
							m = Object.assign({}, next, {start: next.start < s ? next.start : s, end: next.end > e ? next.end : e});
						}
					}
					out.push(m);
				}
				out.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
			}
			return out;
		}
		// The lines written up to step k, and the one written at k.
		const written = [];
		for (let k = 0; k < n; ++k)
			if (all[k].what === 'line' && all[k].text) {
				const l = lineOf(all[k].text, written.length + 1);
				if (l) {
					l.step = k;
					written.push(l);
				}
			}
		function said(c) {
			if (c.said)
				return c.said;
			const s = address(c.start), e = address(c.end);
			return (c.name || '(anonymous)') + ' ' + c.kind + ' at ' + (s !== null ? lowhex(s) : '?') + (s !== null && e !== null ? ', ' + size(e - s) : '') + ', ' + (c.perms || '');
		}

		let k = 0, toScale = false, chosen = null, timer = null;
		const tableState = {id: 'steps', open: false};
		const slider = el('input', {type: 'range', min: 1, max: Math.max(1, n), value: 1, step: 1, id: 'step-slider', 'aria-label': 'Step',
			'aria-valuetext': n ? 'step 1 of ' + n + ': ' + all[0].shown : 'no steps'});
		const prev = el('button', {id: 'step-back', onclick: () => go(k - 1)}, 'Back');
		const next = el('button', {id: 'step-next', onclick: () => go(k + 1)}, 'Next');
		const play = el('button', {'aria-pressed': 'false', class: 'toggle', id: 'step-play', onclick: () => playing(!timer)}, 'Play');
		// Play moves on by itself: where the reader asks for less motion, it
		// stops and stays off, and Next moves a step.
		const still = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
		const stillNote = el('span', {class: 'note', id: 'play-note'});
		function motion() {
			const off = still && still.matches;
			if (off && timer)
				playing(false);
			play.disabled = !!off;
			stillNote.textContent = off ? 'Play is off: this system asks for reduced motion. Next, or the right arrow, moves a step.' : '';
		}
		if (still && still.addEventListener)
			still.addEventListener('change', motion);
		// Where the timeline's limit dropped steps: how many, and where.
		const dropped = doc.dropped || [];
		const droppedAfter = new Map(dropped.map(d => [d.after_step, d.steps]));
		const droppedNote = el('p', {class: 'note', id: 'steps-dropped'});
		if (doc.not_kept)
			droppedNote.textContent = 'Only ' + (doc.limit || 'some steps') + ' were kept, and past them the steps a lesson needs (each line, brk, main, the exit, each file\'s first mapping): ' +
				doc.not_kept + ' others were not kept' + (dropped.length ? ', ' + dropped.slice(0, 12).map(d => d.steps + ' after step ' + d.after_step).join(', ') + (dropped.length > 12 ? ' and ' + (dropped.length - 12) + ' stretches more' : '') : '') + '.';
		const where = el('span', {class: 'stepsaid', id: 'step-said', 'aria-live': 'polite'});
		const changes = el('ul', {class: 'changes', id: 'step-changes', tabindex: 0, 'aria-label': 'What changed at this step'});
		const box = el('div', {class: 'mapbox'});
		const side = sidePanel(), aside = side.part;
		const drawn = el('div'), table = el('div');
		box.append(drawn, table);
		const lead = 'Point at a mapping or a line, or move to one with Tab, for its detail. Left and right arrows, or the slider, move a step; Home and End go to the first and the last.';
		const sw = scaleSwitch(on => { toScale = on; draw(); });
		// On paper, where one step is shown: every line the run wrote, and
		// the step that wrote it.
		const writtenList = el('ol', {class: 'print-only', 'aria-label': 'The lines it wrote'});
		for (const l of written)
			writtenList.append(el('li', {}, ...lineWords(l), ' (step ' + (l.step + 1) + ')'));
		section.append(el('div', {class: 'controls'}, prev, play, next, slider, stillNote), droppedNote, writtenList, el('div', {}, where),
			changes, el('div', {class: 'controls'}, sw.button, sw.note), el('div', {class: 'columns'}, box, side.aside));
		slider.addEventListener('input', () => go(Number(slider.value) - 1));
		function playing(on) {
			if (timer) {
				clearInterval(timer);
				timer = null;
			}
			if (on && still && still.matches)
				on = false;
			if (on) {
				if (k >= n - 1)
					go(0);
				timer = setInterval(() => { if (k >= n - 1) playing(false); else go(k + 1); }, 1500);
			}
			play.setAttribute('aria-pressed', on ? 'true' : 'false');
			play.textContent = on ? 'Pause' : 'Play';
		}
		function go(to) {
			if (n === 0) {
				draw();
				return;
			}
			k = Math.max(0, Math.min(n - 1, to));
			slider.value = String(k + 1);
			draw();
		}
		function draw() {
			if (n === 0) {
				where.textContent = 'The timeline has no steps.';
				return;
			}
			const s = all[k], maps = mapAt(k);
			const lines = written.filter(l => l.step <= k).map(l => Object.assign({}, l, {holder: holderOf(maps, l.address)}));
			const changed = new Set();
			for (const c of s.changes || []) {
				const cs = address(c.start), ce = address(c.end);
				maps.forEach((m, i) => {
					if (c.kind === 'shrank' || c.kind === 'went') {
						if ((m.end === cs || m.start === ce) && m.name === (c.name || ''))
							changed.add(i);
					} else if (m.start < ce && cs < m.end) {
						changed.add(i);
					}
				});
			}
			const newLine = written.find(l => l.step === k);
			where.textContent = 'Step ' + (k + 1) + ' of ' + n + ': ' + s.shown + (newLine ? ', which wrote line ' + newLine.n + ', ' + newLine.text : '') +
				(s.failed ? ' (it failed)' : '') + (s.what === 'exit' ? ': the map as it was about to exit' : '') +
				(droppedAfter.has(k) ? ' (' + droppedAfter.get(k) + ' steps before it were not kept)' : '');
			slider.setAttribute('aria-valuetext', 'step ' + (k + 1) + ' of ' + n + ': ' + s.shown);
			changes.textContent = '';
			for (const c of s.changes || [])
				changes.append(el('li', {}, said(c)));
			if (!(s.changes || []).length)
				changes.append(el('li', {}, 'The map did not change.'));
			drawMap(drawn, maps, lines, {toScale: toScale, userEnd: null, changed: changed, newLine: newLine ? newLine.n : null,
				show: w => detail(aside, w || chosen, lead), pick: w => { chosen = w; detail(aside, w, lead); },
				chosen: chosen && chosen.mapping});
			table.textContent = '';
			table.append(mapTable(maps, lines, changed, tableState));
			if (chosen)
				detail(aside, chosen, lead);
		}
		document.addEventListener('keydown', e => {
			if (current !== 'steps' || e.target === slider || e.target.tagName === 'SELECT' || e.altKey || e.ctrlKey || e.metaKey)
				return;
			const to = {ArrowRight: k + 1, ArrowLeft: k - 1, Home: 0, End: n - 1}[e.key];
			if (to === undefined)
				return;
			go(to);
			e.preventDefault();
		});
		go(0);
		motion();
		detail(aside, null, lead);
	}

	// The head of each cell of a table, for the narrow layout that stacks
	// its cells.
	function stackHeads(table) {
		const heads = [...table.querySelectorAll('thead th')].map(th => th.textContent);
		for (const tr of table.querySelectorAll('tbody tr'))
			[...tr.children].forEach((c, i) => { if (heads[i] && c.tagName === 'TD') c.setAttribute('data-head', heads[i]); });
	}

	// A study's figures, by the names its JSON gives them, in the order the
	// table shows them; each is shown as the text shows it: bits to a tenth.
	const figureNames = [
		['distinct', r => r.distinct, v => String(v)],
		['lowest', r => r.lowest, v => v],
		['highest', r => r.highest, v => v],
		['span_bits', r => r.span_bits, bitsSaid],
		['shannon_bits', r => r.shannon_bits, bitsSaid],
		['min_entropy_bits', r => r.min_entropy_bits, bitsSaid],
		['collision.bits', r => r.collision ? r.collision.bits : undefined, bitsSaid],
		['collision.low_bits', r => r.collision ? r.collision.low_bits : undefined, bitsSaid],
		['collision.high_bits', r => r.collision ? r.collision.high_bits : undefined, bitsSaid],
		['quality_bits', r => r.quality_bits, bitsSaid],
		['uniformity.p', r => r.uniformity ? r.uniformity.p : undefined, v => typeof v === 'number' ? v.toFixed(3) : String(v)],
		['alignment_bits', r => r.alignment_bits, bitsSaid],
		['expected_bits', r => r.expected_bits, bitsSaid],
	];
	function bitsSaid(v) { return typeof v === 'number' ? v.toFixed(1) : String(v); }
	// The name a reader sees for a figure: the JSON's, without "_bits".
	function figureHead(name) { return name.replace(/_bits$/, '').replace(/[_.]/g, ' '); }

	// Runs side by side: what moved between two of them, which bits change,
	// how far each row moves and what moves together: every figure as the
	// study's JSON gives it.
	function studyView(doc) {
		const section = view('study', 'Runs side by side');
		const rows = doc.rows || [];
		const sample = doc.sample || {runs: [], bits: []};
		const runs = (sample.runs || []).map(r => (r || []).map(address));
		const bits = sample.pointer_bits || 64;
		// The bits shown: up to the highest that is 1 in some run or changes,
		// in whole hexadecimal digits; the ones above are 0 in every run.
		let shownBits = 4;
		for (const run of runs)
			for (const v of run)
				while (v !== null && shownBits < bits && v >> BigInt(shownBits) !== 0n)
					shownBits += 4;
		let a = 0, b = Math.min(1, runs.length - 1), predicting = false, all = false;
		const revealed = new Set();
		const pickA = el('select', {id: 'run-a'}), pickB = el('select', {id: 'run-b'});
		runs.forEach((r, i) => {
			pickA.append(el('option', {value: i}, 'run ' + (i + 1)));
			pickB.append(el('option', {value: i}, 'run ' + (i + 1)));
		});
		pickA.value = String(a);
		pickB.value = String(b);
		const predict = el('button', {class: 'toggle', id: 'predict', 'aria-pressed': 'false'}, 'Predict first');
		const showAll = el('button', {id: 'show-all', disabled: true}, 'Show all answers');
		const body = el('tbody');
		const runsTable = el('table', {class: 'study stack', id: 'runs-table'},
			el('thead', {}, el('tr', {}, el('th', {}, 'row'), el('th', {}, 'first run'), el('th', {}, 'second run'),
				el('th', {}, 'moved by'), el('th', {}, el('span', {id: 'bits-head'}, 'bits, high to low')))), body);
		const figures = el('table', {class: 'study cards', id: 'figures'});
		const matrix = el('table', {class: 'study matrix', id: 'matrix'});
		const reading = el('p', {class: 'reading-text', 'aria-live': 'polite', id: 'reading'});
		const findingList = el('ul', {class: 'note', id: 'findings'});
		const of = doc.reports || doc.runs;
		section.append(
			el('div', {class: 'controls'}, el('label', {for: 'run-a'}, 'Compare'), pickA, el('label', {for: 'run-b'}, 'with'), pickB, predict, showAll,
				el('span', {class: 'note'}, runs.length + ' of the study\'s ' + of + ' runs are in this page.')),
			el('div', {class: 'studygrid'},
				el('section', {'aria-label': 'Two runs'},
					el('h2', {}, 'What moved, and by how much'), runsTable, shades()),
				el('section', {'aria-label': 'How far each row moves'},
					el('h2', {}, 'How far each row moves, over all ' + of + ' runs'),
					el('p', {class: 'note'}, 'The figures of the tool\'s table and JSON, under their names (in bits: to a tenth).'),
					figures),
				el('section', {'aria-label': 'What moves together'},
					el('h2', {}, 'What moves together'),
					el('p', {class: 'note'}, 'Bits left to guess of the column\'s address once the row\'s is known, at most, as the tool\'s table has them; a cell in black where the two move as one, and nothing is left to guess. Point at a row, or move to it with Tab, to read it.'),
					el('div', {class: 'scroll', tabindex: 0, role: 'region', 'aria-label': 'What moves together, row by row'}, matrix),
					reading, el('h2', {}, 'What the study found'), findingList)));
		function shades() {
			const ul = el('ul', {class: 'legend', 'aria-label': 'How often a bit changed'});
			for (const [c, t] of [['0', 'never'], ['1', 'in under 10 % of runs'], ['2', 'in 10 to 30 %'], ['3', 'in 30 % or more']])
				ul.append(el('li', {}, el('span', {class: 'swatch', style: 'background:' + shade(c)}), t));
			ul.append(el('li', {}, el('span', {class: 'swatch tick'}), 'marked below: differs between the two runs'));
			return el('div', {}, el('p', {class: 'note'}, 'Each bit of an address, from bit ' + (shownBits - 1) + ' (above it, all are 0 in every run) down to bit 0, is shaded by how often it changed from one run to the next:'), ul);
		}
		function shade(c) { return ['#ffffff', '#fde3bd', '#e08a30', '#8a3600'][c]; }
		// An answer, or where predicting, a button that shows it.
		function answer(key, make, mark) {
			if (!predicting || all || revealed.has(key))
				return make();
			return el('button', {class: 'hidden-answer', 'data-key': key,
				onclick: e => {
					revealed.add(key);
					const shown = make();
					e.currentTarget.replaceWith(shown);
					if (key.endsWith(' moved by') || key.endsWith(' bits'))
						drawRuns();
				}}, mark || 'show', el('span', {class: 'visually-hidden'}, ' show ' + key));
		}
		function strip(i) {
			const va = runs[a] ? runs[a][i] : null, vb = runs[b] ? runs[b][i] : null;
			const counts = (sample.bits || [])[i] || {};
			const changed = counts.changed || [], compared = counts.compared || 0;
			const s = el('span', {class: 'bits', role: 'img'});
			for (let bit = shownBits; bit-- > 0;) {
				const times = changed[bit] || 0;
				const share = compared ? times / compared : 0;
				const c = times === 0 ? 0 : share < 0.1 ? 1 : share < 0.3 ? 2 : 3;
				const one = va !== null ? (va >> BigInt(bit)) & 1n : null;
				const moved = va !== null && vb !== null && ((va ^ vb) >> BigInt(bit)) & 1n;
				s.append(el('span', {class: moved ? 'moved' : null, style: 'background:' + shade(c),
					title: 'bit ' + bit + (one === null ? '' : ', ' + one + ' in the first run') + ': changed in ' + times + ' of ' + compared + ' runs after the first' +
						(moved ? '; differs in the second' : '')}));
			}
			s.setAttribute('aria-label', rows[i].name + ': each bit shaded by how often it changed; the ones marked differ between the two runs');
			return el('span', {class: 'strip'}, s);
		}
		function drawRuns() {
			body.textContent = '';
			rows.forEach((r, i) => {
				const va = runs[a] ? runs[a][i] : null, vb = runs[b] ? runs[b][i] : null;
				const d = va === null || vb === null ? null : vb >= va ? vb - va : va - vb;
				const moved = () => d === null ? document.createTextNode('not in both') : d === 0n ? document.createTextNode('did not move')
					: el('span', {}, addr((vb >= va ? '+' : '-') + hex(d)), ' (' + size(d) + ')');
				body.append(el('tr', {}, el('th', {scope: 'row'}, r.name),
					el('td', {class: 'num'}, va === null ? 'none' : answer(r.name + ' in the first run', () => addr(hex(va)))),
					el('td', {class: 'num'}, vb === null ? 'none' : answer(r.name + ' in the second run', () => addr(hex(vb)))),
					el('td', {class: 'num'}, va === null || vb === null ? moved() : answer(r.name + ' moved by', moved)),
					el('td', {}, answer(r.name + ' bits', () => strip(i)))));
			});
			stackHeads(runsTable);
		}
		const shownFigures = figureNames.filter(([, get]) => rows.some(r => get(r) !== undefined));
		function drawFigures() {
			figures.textContent = '';
			const head = el('tr', {}, el('th', {scope: 'col'}, 'row'));
			for (const [name] of shownFigures)
				head.append(el('th', {scope: 'col', 'data-figure': name}, figureHead(name)));
			const tb = el('tbody');
			for (const r of rows) {
				const tr = el('tr', {}, el('th', {scope: 'row'}, r.name));
				for (const [name, get, say] of shownFigures) {
					const v = get(r);
					const text = v === undefined || v === null ? 'none' : say(v);
					const wrap = name === 'lowest' || name === 'highest' ? () => addr(text) : () => document.createTextNode(text);
					tr.append(el('td', {class: 'num', 'data-figure': name}, answer(r.name + ' ' + figureHead(name), wrap)));
				}
				tb.append(tr);
			}
			figures.append(el('thead', {}, head), tb);
			stackHeads(figures);
		}
		const pair = new Map();
		for (const p of doc.pairs || []) {
			pair.set(p.a + '\n' + p.b, {p: p, left: p.left_of_b_once_a_known_bits});
			pair.set(p.b + '\n' + p.a, {p: p, left: p.left_of_a_once_b_known_bits});
		}
		function drawMatrix() {
			matrix.textContent = '';
			const head = el('tr', {}, el('th', {scope: 'col'}, 'row, and column', el('span', {class: 'visually-hidden'}, ' by number')));
			rows.forEach((r, i) => head.append(el('th', {scope: 'col', title: r.name}, String(i + 1), el('span', {class: 'visually-hidden'}, ' ' + r.name))));
			matrix.append(el('thead', {}, head));
			const tb = el('tbody');
			rows.forEach((r, i) => {
				const tr = el('tr', {tabindex: 0});
				tr.append(el('th', {scope: 'row'}, (i + 1) + ' ' + r.name));
				rows.forEach((q, j) => {
					const x = pair.get(r.name + '\n' + q.name);
					let text = '', one = false;
					if (i === j)
						text = '-';
					else if (!x || !x.p.runs || x.left === null || x.left === undefined)
						text = 'none';
					else {
						text = x.left.toFixed(1);
						one = x.p.distinct === 1;
					}
					tr.append(el('td', {class: one && (!predicting || all || revealed.has(r.name + ' to ' + q.name)) ? 'one' : null, 'data-a': r.name, 'data-b': q.name},
						i === j ? text : answer(r.name + ' to ' + q.name, () => {
							const td = tr.lastChild;
							if (td && td.dataset && td.dataset.b === q.name && one)
								td.classList.add('one');
							return document.createTextNode(text);
						}, '?')));
				});
				const read = () => {
					for (const x of tb.children)
						x.classList.toggle('reading', x === tr);
					reading.textContent = readRow(i);
				};
				tr.addEventListener('mouseenter', read);
				tr.addEventListener('focus', read);
				tb.append(tr);
			});
			matrix.append(tb);
			reading.textContent = predicting && !all ? 'Predicting: show a cell, or all the answers, to read a row.' : 'Point at a row to read it.';
		}
		function spanOf(r) {
			const v = r.span_bits;
			return v === undefined || v === null ? '' : ', whose ' + figureHead('span_bits') + ' is ' + v.toFixed(1) + ' bits';
		}
		// A row of the matrix in words, from its cells; predicting, only what
		// has been shown.
		function readRow(i) {
			const r = rows[i], one = [], left = [];
			const open = key => !predicting || all || revealed.has(key);
			rows.forEach((q, j) => {
				const x = pair.get(r.name + '\n' + q.name);
				if (i === j || !x || !x.p.runs || !open(r.name + ' to ' + q.name))
					return;
				if (x.p.distinct === 1)
					one.push(q.name);
				else if (x.left !== null && x.left !== undefined)
					left.push(q.name + ' (' + x.left.toFixed(1) + ' bits)');
			});
			if (predicting && !all && !one.length && !left.length)
				return 'Predicting: show a cell of ' + r.name + '\'s row, or all the answers, to read it.';
			return r.name + (open(r.name + ' ' + figureHead('span_bits')) ? spanOf(r) : '') + ': ' +
				(one.length ? 'moves as one with ' + one.join(', ') + ' (their distance is the same in every run)' : 'moves as one with no other row' + (predicting && !all ? ' shown' : '')) +
				(left.length ? '; once its address is known, there are left to guess of ' + left.join(', ') + '.' : '.');
		}
		function drawFindings() {
			findingList.textContent = '';
			(doc.findings || []).forEach((f, i) => findingList.append(el('li', {}, answer('finding ' + (i + 1), () => document.createTextNode(f)))));
		}
		function drawAll() {
			if (!runs.length)
				body.append(el('tr', {}, el('td', {colspan: 5}, 'This study holds no run\'s addresses.')));
			else
				drawRuns();
			drawFigures();
			drawMatrix();
			drawFindings();
		}
		pickA.addEventListener('change', () => { a = Number(pickA.value); revealed.clear(); drawRuns(); });
		pickB.addEventListener('change', () => { b = Number(pickB.value); revealed.clear(); drawRuns(); });
		predict.addEventListener('click', () => {
			predicting = !predicting;
			all = false;
			revealed.clear();
			predict.setAttribute('aria-pressed', predicting ? 'true' : 'false');
			showAll.disabled = !predicting;
			drawAll();
		});
		showAll.addEventListener('click', () => {
			all = true;
			showAll.disabled = true;
			drawAll();
			predict.focus();
		});
		drawAll();
	}

	if (data.place)
		placeView(data.place);
	if (data.steps)
		stepsView(data.steps);
	if (data.study)
		studyView(data.study);
	if (views.length)
		choose(views[0].id);
	// The tabs, moved between with the arrow keys as tabs are.
	nav.addEventListener('keydown', e => {
		const i = views.findIndex(v => v.id === current);
		const to = {ArrowRight: i + 1, ArrowLeft: i - 1}[e.key];
		if (to === undefined || to < 0 || to >= views.length)
			return;
		choose(views[to].id);
		views[to].button.focus();
		e.preventDefault();
		e.stopPropagation();
	});
	// On paper every view (the print style shows them all, and opens the
	// map's tables).

	// ---- Two runs side by side (--compare): a section of its own ----
	// Each run's map drawn as the one run's is, the mappings that hold a
	// line that differs, or that only one map has, outlined; the lines'
	// table, its differences hidden until clicked where predicting.
	(function compareView(doc) {
		if (!doc || !doc.a || !doc.b)
			return;
		const section = view('compare', 'Two runs side by side');
		// Two maps beside each other: their labels narrower than one map's.
		document.head.append(el('style', {}, '#view-compare .row { grid-template-columns: minmax(0, 17rem) 3rem 1fr; }' +
			' #view-compare .mapbox { flex: 1 1 auto; } #view-compare .row .label { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }'));
		const sides = [['a', 'A', 'only_in_a'], ['b', 'B', 'only_in_b']].map(([key, name, only]) => {
			const run = doc[key].run || {};
			const maps = (run.mappings || []).map(mappingOf);
			const lines = (run.lines || []).map((x, i) => lineOf(x, i + 1)).filter(Boolean);
			for (const l of lines)
				l.holder = holderOf(maps, l.address);
			return {key: key, name: name, only: only, doc: doc[key], maps: maps, lines: lines, userEnd: address(run.user_end)};
		});
		// A mapping's name as the comparison gives it: a file's last part.
		const named = m => !m.name ? 'anonymous' : m.name[0] === '/' ? m.name.slice(m.name.lastIndexOf('/') + 1) : m.name;
		const differing = (doc.lines || []).filter(l => (l.differs || []).length);
		const side = sidePanel(), aside = side.part;
		const lead = 'Point at a mapping or a line of either map for its detail. Outlined: a mapping that holds a line which differs between the two, or that one map alone has.';
		let predicting = false, chosen = null;
		const revealed = new Set();
		const predict = el('button', {class: 'toggle', id: 'compare-predict', 'aria-pressed': 'false'}, 'Predict first');
		const boxes = sides.map(s => el('div', {class: 'mapbox', id: 'compare-' + s.key, 'aria-label': s.name + "'s map"}));
		const table = el('table', {class: 'study', id: 'compare-lines'});
		const summary = el('ul', {class: 'note', id: 'compare-summary'});
		const title = s => s.name + ': ' + s.doc.program + (s.doc.settings && s.doc.settings.length ? ' (' + s.doc.settings.join(', ') + ')' : '');
		section.append(el('div', {class: 'controls'}, predict, el('span', {class: 'note'}, title(sides[0]) + ' \u2014 ' + title(sides[1]))),
			el('div', {class: 'columns'},
				...sides.map((s, i) => el('div', {class: 'mapcolumn', style: 'flex: 1 1 40%; min-width: 0; display: flex; flex-direction: column'},
					el('h2', {}, s.name), boxes[i])),
				side.aside),
			el('section', {'aria-label': 'Line by line'}, el('h2', {}, 'Line by line'), table, summary));
		function answer(key, text) {
			if (!predicting || revealed.has(key))
				return text;
			return el('button', {class: 'hidden-answer', 'aria-label': 'show ' + key,
				onclick: e => { revealed.add(key); e.target.replaceWith(text); }}, '? show');
		}
		function drawTable() {
			table.textContent = '';
			table.append(el('thead', {}, el('tr', {}, el('th', {}, 'line'), el('th', {}, 'A'), el('th', {}, 'B'), el('th', {}, 'differs'))));
			const body = el('tbody');
			const cell = h => (h.address || '') + ' ' + (h.kind ? legendOf(h.kind) : 'in no mapping') + (h.in ? ', ' + h.in : '') + (h.offset ? ' +' + h.offset : '');
			for (const l of doc.lines || [])
				body.append(el('tr', {}, el('td', {}, l.label), el('td', {class: 'mono'}, cell(l.a)), el('td', {class: 'mono'}, cell(l.b)),
					el('td', {}, answer('differs ' + l.label, (l.differs || []).length ? l.differs.join(', ') : 'alike'))));
			table.append(body);
			summary.textContent = '';
			(doc.summary || []).forEach((t, i) => summary.append(el('li', {}, answer('sentence ' + (i + 1), t))));
		}
		function draw() {
			sides.forEach((s, i) => {
				const changed = new Set();
				for (const l of differing) {
					const k = l[s.key].mapping;
					if (k !== null && k !== undefined)
						changed.add(k);
				}
				const alone = new Set((doc.maps || []).filter(m => m.what === s.only).map(m => m.name));
				s.maps.forEach((m, k) => { if (alone.has(named(m))) changed.add(k); });
				drawMap(boxes[i], s.maps, s.lines, {toScale: false, userEnd: s.userEnd, changed: predicting ? new Set() : changed,
					show: w => detail(aside, w || chosen, lead), pick: w => { chosen = w; detail(aside, w, lead); },
					chosen: chosen && chosen.mapping});
			});
		}
		predict.addEventListener('click', () => {
			predicting = predict.getAttribute('aria-pressed') !== 'true';
			predict.setAttribute('aria-pressed', predicting ? 'true' : 'false');
			revealed.clear();
			drawTable();
			draw();
		});
		drawTable();
		draw();
		detail(aside, null, lead);
		if (current === null)
			choose('compare');
	})(data.compare);
})();
