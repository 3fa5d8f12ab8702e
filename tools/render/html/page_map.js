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

