// The page's one way to the server. The token comes from the page's own address once and stays
// in memory: each request carries it as the X-Blocktool-Token header, a download link in its
// query. A request that gets no answer marks the server as gone; it is then asked at most every
// PROBE_MS whether it is back, and requests fail at once with Unreachable meanwhile.

export const PROBE_MS = 5000;
// A request that takes longer than this shows progress.
export const PROGRESS_MS = 200;

export class Unreachable extends Error {
  constructor() {
    super('cannot reach the server');
  }
}

// The server answered, but not with 2xx: its one-line reason.
export class Refused extends Error {
  constructor(status, reason) {
    super(reason || `HTTP ${status}`);
    this.status = status;
  }
}

// The server refused the page's token: it is another server than the one that gave the page its
// address (blocktool view started again), whose new address holds the token it takes.
export class Stale extends Refused {}

const staleToken = (status, reason) => status === 403 && /token/.test(reason);

export class Server {
  // hooks: down() and up() on a change of reachability, progress(text) ('' when none is slow),
  // stale() once, at the first answer that refuses the token.
  // times: probeMs, progressMs (shorter in the tests).
  constructor(token, hooks, times = {}) {
    this.token = token || '';
    this.hooks = hooks;
    this.probeMs = times.probeMs ?? PROBE_MS;
    this.progressMs = times.progressMs ?? PROGRESS_MS;
    this.down = false;
    this.stale = false;
    this.pending = new Map();
    this.seq = 0;
    this.progressTimer = 0;
    this.probeTimer = 0;
  }

  // A link for the browser to follow (a download): the token in its query.
  link(path) {
    return `${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(this.token)}`;
  }

  async send(path, method, what) {
    const id = ++this.seq;
    this.pending.set(id, { what, since: performance.now() });
    this.watchProgress();
    try {
      return await fetch(path, { method, cache: 'no-store', headers: { 'X-Blocktool-Token': this.token } });
    } catch (e) {
      this.setDown(true);
      throw new Unreachable();
    } finally {
      this.pending.delete(id);
      this.watchProgress();
    }
  }

  async checked(path, method, what) {
    if (this.down) throw new Unreachable();
    const r = await this.send(path, method, what);
    if (!r.ok) {
      let reason = '';
      try {
        reason = (await r.text()).trim();
      } catch (e) {
        reason = '';
      }
      if (staleToken(r.status, reason)) {
        if (!this.stale) {
          this.stale = true;
          if (this.hooks.stale) this.hooks.stale();
        }
        throw new Stale(r.status, reason);
      }
      throw new Refused(r.status, reason || r.statusText);
    }
    return r;
  }

  // The JSON of a GET; throws Unreachable or Refused.
  async json(path, what = 'an answer') {
    const r = await this.checked(path, 'GET', what);
    return r.json();
  }

  // Whether a GET of `path` would succeed, from a HEAD (the reason from a GET where it fails).
  async check(path, what = 'an export') {
    if (this.down) throw new Unreachable();
    const r = await this.send(path, 'HEAD', what);
    if (!r.ok) await this.checked(path, 'GET', what);
  }

  setDown(down) {
    if (down === this.down) return;
    this.down = down;
    if (down) {
      this.hooks.down();
      this.probe();
    } else {
      this.hooks.up();
    }
  }

  probe() {
    clearTimeout(this.probeTimer);
    this.probeTimer = setTimeout(async () => {
      try {
        await this.send('/api/limits', 'GET', 'the server');
        this.setDown(false);
      } catch (e) {
        this.probe();
      }
    }, this.probeMs);
  }

  watchProgress() {
    if (this.progressTimer || !this.pending.size) {
      if (!this.pending.size) this.hooks.progress('');
      return;
    }
    const tick = () => {
      this.progressTimer = 0;
      if (!this.pending.size) {
        this.hooks.progress('');
        return;
      }
      const now = performance.now();
      let oldest = null;
      for (const p of this.pending.values()) if (!oldest || p.since < oldest.since) oldest = p;
      const took = now - oldest.since;
      this.hooks.progress(took > this.progressMs ? `waiting for ${oldest.what}: ${(took / 1000).toFixed(1)} s` : '');
      this.progressTimer = setTimeout(tick, this.progressMs / 2);
    };
    this.progressTimer = setTimeout(tick, this.progressMs / 2);
  }
}
