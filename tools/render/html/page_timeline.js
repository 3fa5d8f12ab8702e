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

