// A small client of the W3C WebDriver HTTP endpoints, enough to drive vextral_desktop's one
// window through WebKitWebDriver: sessions, elements by CSS selector, clicks, typing, text,
// properties, scripts and screenshots.

const element_key = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`);
    this.error = value?.error;
  }
}

async function request(base, method, path, body, time_limit_ms) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), time_limit_ms);
  try {
    const response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: controller.signal,
    });
    const text = await response.text();
    const value = text ? JSON.parse(text).value : null;
    if (!response.ok) {
      throw new WebDriverError(method, path, response.status, value);
    }
    return value;
  } catch (error) {
    if (error.name === 'AbortError') {
      throw new Error(`${method} ${path}: no answer within ${time_limit_ms} ms`);
    }
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export class Element {
  constructor(session, id, selector) {
    this.session = session;
    this.id = id;
    this.selector = selector;
  }

  #call(method, path, body) {
    return this.session.call(method, `/element/${this.id}${path}`, body);
  }

  click() {
    return this.#call('POST', '/click', {});
  }

  clear() {
    return this.#call('POST', '/clear', {});
  }

  type(text) {
    return this.#call('POST', '/value', { text });
  }

  text() {
    return this.#call('GET', '/text');
  }

  property(name) {
    return this.#call('GET', `/property/${encodeURIComponent(name)}`);
  }

  attribute(name) {
    return this.#call('GET', `/attribute/${encodeURIComponent(name)}`);
  }

  find(selector) {
    return this.session.find(selector, this);
  }

  findAll(selector) {
    return this.session.findAll(selector, this);
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  // Starts the program at `binary` with `args`. WebKitWebDriver never answers when the program
  // dies at start or refuses automation, hence the time limit of our own.
  static async start(base, binary, args, time_limit_ms = 20000) {
    const value = await request(
      base,
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      time_limit_ms,
    );
    return new Session(base, value.sessionId);
  }

  call(method, path, body, time_limit_ms = 30000) {
    return request(this.base, method, `/session/${this.id}${path}`, body, time_limit_ms);
  }

  end() {
    return this.call('DELETE', '', undefined, 10000);
  }

  async find(selector, scope) {
    const path = scope ? `/element/${scope.id}/element` : '/element';
    const value = await this.call('POST', path, { using: 'css selector', value: selector });
    return new Element(this, value[element_key], selector);
  }

  async findAll(selector, scope) {
    const path = scope ? `/element/${scope.id}/elements` : '/elements';
    const values = await this.call('POST', path, { using: 'css selector', value: selector });
    return values.map((value) => new Element(this, value[element_key], selector));
  }

  // Runs `script` as a function body with `args`; element arguments are passed as references.
  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args: args.map(reference) });
  }

  // The last argument of `script` is the callback that finishes it.
  executeAsync(script, args = [], time_limit_ms = 30000) {
    return this.call('POST', '/execute/async', { script, args: args.map(reference) }, time_limit_ms);
  }

  setTimeouts(timeouts) {
    return this.call('POST', '/timeouts', timeouts);
  }

  // Resizes the program's window; answers the rectangle the window took.
  setWindowRect(rect) {
    return this.call('POST', '/window/rect', rect);
  }

  // Presses and releases one key on whatever has the focus (WebDriver key codes: Tab "\uE004",
  // Enter "\uE007").
  async pressKey(value) {
    await this.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
    });
    await this.call('DELETE', '/actions');
  }

  // Waits two animation frames first: a screenshot taken right after a change can still show the
  // frame before it. WebKit takes the driver's screenshot after the view's next painted frame, and
  // without accelerated compositing a still page paints none, so the page repaints one invisible
  // pixel every frame until the screenshot is in (or for 60 s at most, should this client die).
  async screenshot() {
    await this.executeAsync(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    );
    await this.execute(keepPaintingScript);
    try {
      const base64 = await this.call('GET', '/screenshot');
      return Buffer.from(base64, 'base64');
    } finally {
      await this.execute(stopPaintingScript).catch(() => {});
    }
  }
}

// One pixel whose black alternates between alpha 0 and 1/255 (the style keeps 8-bit colours): a
// repaint every frame that leaves the screenshot as it was.
const keepPaintingScript = `
  const pixel = document.createElement('div');
  pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.append(pixel);
  const until = Date.now() + 60000;
  let odd = false;
  const tick = () => {
    if (!pixel.isConnected || Date.now() > until) { pixel.remove(); return; }
    odd = !odd;
    pixel.style.background = odd ? 'rgba(0,0,0,0.001)' : 'rgba(0,0,0,0.002)';
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__e2eKeepPainting = pixel;`;

const stopPaintingScript = 'window.__e2eKeepPainting?.remove(); delete window.__e2eKeepPainting;';

function reference(arg) {
  return arg instanceof Element ? { [element_key]: arg.id } : arg;
}
