// A viewer over several recordings (blocktool view FILE... | DIR): the list of them (name, span,
// counts; the one shown marked), a strip that places each on one time axis so that the time
// between files shows, and the choice of the one shown, kept in the fragment as `rec`. Every
// request of the page names that recording (rec=ID). A viewer over one file has no list
// (/api/limits says so) and the page stays as it is.
import { countText, timeText } from './format.mjs';

// The server looks at a followed folder every second: asked this often, a new file is on the page
// within 2 s of its writing.
const POLL_MS = 500;
// The least width of a recording on the strip, so that a short one can still be clicked.
const MIN_BAR_PX = 3;
// The endpoints that are not about one recording.
const SHARED = new Set(['/api/limits', '/api/recordings']);

const wholeNumber = (text) => (/^\d+$/.test(text) ? Number(text) : null);

// The recording a fragment names, or null.
export const recOfFragment = (hash) => {
  const h = new URLSearchParams(String(hash).replace(/^#/, ''));
  return h.has('rec') ? wholeNumber(h.get('rec')) : null;
};

// `path` naming recording `rec` where it is about one recording.
export const withRec = (path, rec) => {
  if (rec == null || !path.startsWith('/api/')) return path;
  const end = path.indexOf('?');
  if (SHARED.has(end < 0 ? path : path.slice(0, end))) return path;
  return `${path}${end < 0 ? '?' : '&'}rec=${rec}`;
};

// The fragment that opens recording `rec` with the view's other settings of `hash` (its columns,
// series, time zone, y limits) but not its blocks, which are another file's.
export const fragmentFor = (hash, rec) => {
  const h = new URLSearchParams(String(hash).replace(/^#/, ''));
  h.delete('first');
  h.delete('last');
  h.set('rec', rec);
  return '#' + h.toString().replace(/%2C/g, ',');
};

// An `info --json` time (UTC, six decimals) as Unix microseconds; null without one.
export const timeUs = (text) => {
  if (!text) return null;
  const m = /^(.*T\d\d:\d\d:\d\d)(?:\.(\d{1,6}))?Z$/.exec(text);
  if (!m) return null;
  const ms = Date.parse(m[1] + 'Z');
  return Number.isNaN(ms) ? null : ms * 1000 + Number((m[2] || '').padEnd(6, '0'));
};

// Where each recording with blocks lies on a strip `width` pixels wide: [{id, left, right}],
// one time axis from the first recording's start to the last one's end.
export const stripPlaces = (list, width) => {
  const spans = list.map((r) => ({ id: r.id, a: timeUs(r.first_time), b: timeUs(r.last_time) }))
    .filter((s) => s.a != null && s.b != null);
  if (!spans.length) return [];
  const lo = Math.min(...spans.map((s) => s.a));
  const hi = Math.max(...spans.map((s) => s.b));
  const scale = hi > lo ? width / (hi - lo) : 0;
  return spans.map((s) => {
    // A short one at the end is moved in, so that it keeps its pixels inside the strip.
    const left = Math.min(hi > lo ? (s.a - lo) * scale : 0, Math.max(0, width - MIN_BAR_PX));
    const right = hi > lo ? (s.b - lo) * scale : width;
    return { id: s.id, left, right: Math.min(width, Math.max(right, left + MIN_BAR_PX)) };
  });
};

const countsText = (r) => {
  if (r.blocks === 0) return 'no blocks';
  if (r.gaps == null) return 'counting...';
  return `gaps ${countText(r.gaps)}, overruns ${countText(r.overruns)}, backwards ${countText(r.backwards)}`;
};

const spanText = (r, utc) => {
  const a = timeUs(r.first_time);
  const b = timeUs(r.last_time);
  if (a == null || b == null) return '';
  const short = (us) => timeText(us, utc).slice(0, 19).replace('T', ' ');
  return `${short(a)} .. ${short(b)}`;
};

const typing = (t) => (t instanceof HTMLInputElement && !['checkbox', 'radio', 'button'].includes(t.type)) ||
  t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement || (t && t.isContentEditable);

export class Recordings {
  // server: net.mjs's Server, its requests made to name the recording shown from now on.
  // hooks: utc() whether times are in UTC; saved() after the recording shown is known (to keep
  // it in the fragment).
  constructor(server, hooks) {
    this.hooks = hooks;
    this.rec = recOfFragment(location.hash);
    this.list = null;  // null: not a viewer over several
    this.listText = '';
    const send = server.send.bind(server);
    server.send = (path, method, what) => send(withRec(path, this.rec), method, what);
    const link = server.link.bind(server);
    server.link = (path) => link(withRec(path, this.rec));
    this.server = server;
  }

  // '&rec=ID' for the fragment, or ''.
  fragment() {
    return this.rec == null ? '' : `&rec=${this.rec}`;
  }

  // The list, then again every POLL_MS; nothing for a viewer over one file (`several` false:
  // /api/limits says whether there is a list).
  async start(several) {
    if (!several || !(await this.load())) return;
    el('recordings-panel').hidden = false;
    el('timeline').hidden = false;
    this.draw();  // the strip has its width now
    // A scroll bar that comes or goes, or a narrower window, changes the strip's width: its bars
    // follow.
    const strip = el('timeline');
    let drawnWidth = strip.clientWidth;
    new ResizeObserver(() => {
      if (strip.clientWidth !== drawnWidth) {
        drawnWidth = strip.clientWidth;
        this.draw();
      }
    }).observe(strip);
    window.addEventListener('keydown', (e) => this.key(e));
    // A link to another recording typed into the address: the page again for it.
    window.addEventListener('hashchange', () => {
      const rec = recOfFragment(location.hash);
      if (rec != null && rec !== this.rec) location.reload();
    });
    window.addEventListener('resize', () => this.draw());
    setInterval(() => { if (!this.server.down) this.load(); }, POLL_MS);
  }

  async load() {
    let list;
    try {
      list = await this.server.json('/api/recordings', 'the recordings');
    } catch (e) {
      return this.list != null;
    }
    const text = JSON.stringify(list);
    if (text === this.listText) return true;  // the same list: nothing to draw again
    this.listText = text;
    this.list = list;
    if (this.rec == null || !list.some((r) => r.id === this.rec)) {
      const first = list.find((r) => !r.removed);
      if (first && this.rec != null) {
        this.open(first.id);  // a link to a recording this viewer does not have
        return true;
      }
      this.rec = first ? first.id : null;
      this.hooks.saved();
    }
    this.draw();
    return true;
  }

  // Opens recording `id`: the page again for it, keeping the view's other settings.
  open(id) {
    if (id === this.rec) return;
    location.hash = fragmentFor(location.hash, id);
    location.reload();
  }

  // PageDown the next recording in time, PageUp the one before; removed ones passed over.
  key(e) {
    if (typing(e.target) || e.ctrlKey || e.altKey || e.metaKey || !this.list) return;
    if (e.key !== 'PageDown' && e.key !== 'PageUp') return;
    e.preventDefault();
    const open = this.list.filter((r) => !r.removed || r.id === this.rec);
    const at = open.findIndex((r) => r.id === this.rec);
    const next = open[at + (e.key === 'PageDown' ? 1 : -1)];
    if (at >= 0 && next) this.open(next.id);
  }

  draw() {
    if (!this.list) return;
    const utc = this.hooks.utc();
    const ol = el('recordings');
    ol.replaceChildren(...this.list.map((r) => {
      const li = document.createElement('li');
      li.dataset.id = r.id;
      if (r.id === this.rec) {
        li.classList.add('shown');
        li.setAttribute('aria-current', 'true');
      }
      if (r.removed) li.classList.add('removed');
      const name = document.createElement('button');
      name.type = 'button';
      name.textContent = r.file + (r.removed ? ' (removed)' : '');
      name.disabled = r.removed && r.id !== this.rec;
      name.addEventListener('click', () => this.open(r.id));
      const span = document.createElement('div');
      span.className = 'span';
      span.textContent = spanText(r, utc);
      const counts = document.createElement('div');
      counts.className = 'counts';
      counts.textContent = countsText(r);
      li.append(name, span, counts);
      return li;
    }));
    const strip = el('timeline');
    const width = strip.clientWidth;
    const byId = new Map(this.list.map((r) => [r.id, r]));
    strip.replaceChildren(...stripPlaces(this.list, width).map((p) => {
      const r = byId.get(p.id);
      const bar = document.createElement('div');
      bar.className = 'bar' + (p.id === this.rec ? ' shown' : '') + (r.removed ? ' removed' : '');
      bar.dataset.id = p.id;
      bar.style.left = `${p.left}px`;
      bar.style.width = `${p.right - p.left}px`;
      bar.title = `${r.file}: ${spanText(r, utc)}`;
      if (!r.removed) bar.addEventListener('click', () => this.open(p.id));
      return bar;
    }));
  }

  // For the test hook: the recording shown, the list as the server gave it, and the strip's
  // bars as drawn, [{id, left, right}] in CSS pixels from the strip's left edge.
  hook() {
    const strip = el('timeline');
    const x0 = strip.getBoundingClientRect().left;
    const bars = [...strip.querySelectorAll('.bar')].map((b) => {
      const r = b.getBoundingClientRect();
      return { id: Number(b.dataset.id), left: r.left - x0, right: r.right - x0 };
    });
    return { shown: this.rec, list: this.list, bars };
  }
}

const el = (id) => document.getElementById(id);
