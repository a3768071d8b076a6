// The log's view in the browser. Every text from the log is put into the
// page as text (textContent), never as markup: visitors choose those bytes.
'use strict';

function byId(id) { return document.getElementById(id); }

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.appendChild(td);
  return td;
}

async function getJson(address) {
  const answer = await fetch(address, { credentials: 'same-origin', cache: 'no-store' });
  if (!answer.ok) throw new Error(answer.status + ' ' + (await answer.text()));
  return answer.json();
}

// News of the log: calls `onNews` at most once at a time and at most once
// every `gapMs`, and once more after a load if news came meanwhile.
function watchLog(onNews, gapMs = 0) {
  let busy = false, again = false;
  const live = byId('live');
  const run = async () => {
    if (busy) { again = true; return; }
    busy = true;
    try { await onNews(); } catch (e) { if (live) live.textContent = String(e.message); }
    await new Promise((done) => setTimeout(done, gapMs));
    busy = false;
    if (again) { again = false; run(); }
  };
  const events = new EventSource('/events');
  events.onmessage = run;
  events.onopen = () => { if (live) live.textContent = '● обновляется'; };
  return run;
}

function listPage() {
  const form = byId('filter');
  const body = document.querySelector('#visits tbody');
  const fields = ['ip', 'place', 'document', 'browser', 'from', 'to'];
  const state = new URLSearchParams(location.search);
  let page = Math.max(0, parseInt(state.get('page') || '0', 10) || 0);
  let hideBots = state.get('bots') === 'hide';
  // The keys a statistics link narrows the list to (is_…) go on as they
  // came: they are the log's bytes, not always UTF-8, which URLSearchParams
  // would mend.
  let exact = location.search.slice(1).split('&').filter((p) => p.startsWith('is_'));
  let newestShown = -1;
  for (const name of fields) form.elements[name].value = state.get(name) || '';

  const query = () => {
    const q = new URLSearchParams();
    for (const name of fields) {
      const v = form.elements[name].value.trim();
      if (v) q.set(name, v);
    }
    if (hideBots) q.set('bots', 'hide');
    if (page) q.set('page', String(page));
    return [q.toString(), ...exact].filter(Boolean).join('&');
  };

  const show = (list) => {
    const rows = [];
    for (const v of list.rows) {
      const tr = document.createElement('tr');
      tr.dataset.n = String(v.n);
      if (newestShown >= 0 && v.n > newestShown) tr.className = 'fresh';
      const a = document.createElement('a');
      a.href = '/visit.html?n=' + encodeURIComponent(String(v.n));
      a.textContent = String(v.n);
      cell(tr, '').appendChild(a);
      const ip = v.peer ? v.ip + ' (через ' + v.peer + ')' : v.ip;
      for (const text of [v.time, ip, v.place]) cell(tr, text).title = text;
      // A percent-encoded document reads decoded; its raw form is the tip.
      cell(tr, v.documentDecoded || v.document).title = v.document;
      cell(tr, v.browser).title = v.browser;
      cell(tr, v.investigating ? 'идет' : 'завершено');
      tr.addEventListener('click', (e) => { if (e.target.tagName !== 'A') location.href = a.href; });
      rows.push(tr);
    }
    body.replaceChildren(...rows);
    newestShown = list.newest;
    const pages = Math.max(1, Math.ceil(list.matching / list.size));
    byId('summary').textContent = 'Визитов: ' + list.matching + (hideBots ? ' (без ботов)' : '');
    byId('bots').textContent = hideBots ? 'Показать ботов' : 'Скрыть ботов';
    byId('exact').hidden = list.exact.length === 0;
    byId('exactKeys').textContent =
      'Из статистики: ' + list.exact.map(([caption, key]) => caption + ': ' + key).join('; ');
    byId('pageno').textContent = 'страница ' + (list.page + 1) + ' из ' + pages;
    byId('newer').disabled = list.page === 0;
    byId('older').disabled = list.page + 1 >= pages;
  };

  const load = async () => show(await getJson('/api/visits?' + query()));
  const reload = watchLog(load);
  const go = () => {
    history.replaceState(null, '', '/?' + query());
    reload();
  };
  form.addEventListener('submit', (e) => { e.preventDefault(); page = 0; go(); });
  form.addEventListener('reset', () => { setTimeout(() => { page = 0; exact = []; go(); }, 0); });
  byId('allKeys').addEventListener('click', () => { page = 0; exact = []; go(); });
  byId('bots').addEventListener('click', () => { page = 0; hideBots = !hideBots; go(); });
  byId('newer').addEventListener('click', () => { page = Math.max(0, page - 1); go(); });
  byId('older').addEventListener('click', () => { page += 1; go(); });
  reload();
}

function visitPage() {
  const n = new URLSearchParams(location.search).get('n') || '';
  const labels = ['TimeLbl', 'IpLbl', 'Addrlbl', 'Proxylbl', 'Tracelbl', 'Wholbl', 'Requestlbl',
    'Headlbl', 'UsrAgentlbl'];
  const load = async () => {
    const r = await getJson('/api/visit?n=' + encodeURIComponent(n));
    document.title = 'Vantorel_lite: ' + r.IpLbl;
    for (const id of labels) byId(id).textContent = r[id];
    if (r.documentDecoded) byId('Requestlbl').textContent += '  (' + r.documentDecoded + ')';
    byId('failure').textContent = r.failure;
    byId('peer').textContent = r.peer ? 'Через доверенный прокси: ' + r.peer : '';
    byId('reverseName').textContent = r.reverseName
      ? 'Имя по DNS: ' + r.reverseName + (r.reverseNameConfirmed ? ' (подтверждено)' : ' (не подтверждено)')
      : '';
    byId('crawlerCheck').textContent = {
      verified: 'Поисковый робот подтверждён по DNS',
      fake: 'Поддельный поисковый робот: адрес не принадлежит ему',
      unverified: 'Поисковый робот не проверен: DNS не ответил или адрес не публичный',
    }[r.crawlerCheck] || '';
    byId('WhoisTxt').textContent = r.WhoisTxt.join('\n');
    byId('ProxyTxt').textContent = r.ProxyTxt.join('\n');
    const rows = r.TraceView.map((hop) => {
      const tr = document.createElement('tr');
      for (const text of hop) cell(tr, text);
      return tr;
    });
    document.querySelector('#TraceView tbody').replaceChildren(...rows);
    byId('reused').textContent = r.routeReused
      ? 'Маршрут не прослеживался заново: взят из трассировки этого адреса в ' + r.routeReused
      : '';
    byId('map').src = '/map.png';
    // Drawn again when the route grew: the address changes with it.
    byId('route').src = '/route.svg?n=' + encodeURIComponent(n) + '&hops=' + rows.length;
  };
  byId('map').addEventListener('error', () => {
    byId('failure').textContent = 'Карта не загружена';
  });
  watchLog(load)();
}

function statsPage() {
  const tops = ['countries', 'cities', 'documents', 'browsers', 'systems', 'devices', 'referrers',
    'networks'];
  const figures = ['visits', 'visitors', 'humans', 'bots', 'notLocated', 'investigating'];
  const load = async () => {
    const s = await getJson('/api/stats');
    for (const name of figures) byId(name).textContent = String(s[name]);
    byId('notLocatedList').href = '/?' + s.links.notLocated;
    for (const name of tops) {
      // Each entry leads to its visits, where its key fits an address.
      const rows = s[name].map(([label, count], i) => {
        const query = s.links[name][i];
        const tr = document.createElement('tr');
        const td = cell(tr, query ? '' : label);
        if (query) {
          const a = document.createElement('a');
          a.href = '/?' + query;
          a.textContent = label;
          td.appendChild(a);
        }
        cell(tr, String(count));
        return tr;
      });
      document.querySelector('#' + name + ' tbody').replaceChildren(...rows);
    }
    const stamp = '?v=' + s.visits + '-' + s.investigating + '-' + Date.now();
    byId('hours').src = '/chart/hours.svg' + stamp;
    byId('days').src = '/chart/days.svg' + stamp;
  };
  // Figures of the whole log: every two seconds is soon enough, and spares
  // the program and the browser a redraw at every visit of a busy site.
  watchLog(load, 2000)();
}

({ list: listPage, visit: visitPage, stats: statsPage })[document.body.dataset.page]();
