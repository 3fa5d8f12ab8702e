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

