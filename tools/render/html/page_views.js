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

