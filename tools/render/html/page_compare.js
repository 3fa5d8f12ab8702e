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
		const table = el('table', {class: 'study stack', id: 'compare-lines'});
		const summary = el('ul', {class: 'note', id: 'compare-summary'});
		const title = s => s.name + ': ' + s.doc.program + (s.doc.settings && s.doc.settings.length ? ' (' + s.doc.settings.join(', ') + ')' : '');
		section.append(el('div', {class: 'controls'}, predict, el('span', {class: 'note'}, title(sides[0]) + ' \u2014 ' + title(sides[1]))),
			el('div', {class: 'columns'},
				...sides.map((s, i) => el('div', {class: 'mapcolumn'},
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
			// A file's path may be longer than a narrow window: it alone wraps.
			const cell = h => el('td', {class: 'mono'}, (h.address || '') + ' ' + (h.kind ? legendOf(h.kind) : 'in no mapping'),
				...(h.in ? [', ', fname(h.in)] : []), h.offset ? ' +' + h.offset : '');
			for (const l of doc.lines || [])
				body.append(el('tr', {}, el('td', {}, l.label), cell(l.a), cell(l.b),
					el('td', {}, answer('differs ' + l.label, (l.differs || []).length ? l.differs.join(', ') : 'alike'))));
			table.append(body);
			stackHeads(table);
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
