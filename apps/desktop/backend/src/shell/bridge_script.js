// The page's bridge, injected by the shell at document start of the top frame of its own pages,
// before any script of the page runs; bridge_script() in bridge_protocol.hpp writes this run's
// token over the placeholder text of `token`. The globals are frozen and not writable: the page can
// use the bridge but not replace it or the channel it captured at document start. Failures of the
// bridge itself reject with plain texts, as the dispatcher's own plain-text errors do.
(() => {
  'use strict';
  if (window.__SKELVANE__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.skelvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = '@TOKEN@';
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string' || cmd.length === 0 || cmd.includes('\n')) {
        reject('invalid command name');
        return;
      }
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(`invalid args for command ${cmd}: ${error}`);
        return;
      }
      if (typeof text !== 'string') {
        reject(`invalid args for command ${cmd}: not serialisable`);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post(`${token}\n${id}\n${cmd}\n${text}`);
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function listen(event, cb) {
    if (typeof event !== 'string' || typeof cb !== 'function') {
      throw new TypeError('listen(event: string, cb: function)');
    }
    const entry = { cb };
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(entry);
    return () => {
      const current = listeners.get(event);
      if (current) current.delete(entry);
    };
  }

  function pickFolder(options) {
    const hints = options && typeof options === 'object' ? options : {};
    const args = { directory: true, multiple: false };
    if (typeof hints.title === 'string') args.title = hints.title;
    if (typeof hints.defaultPath === 'string') args.defaultPath = hints.defaultPath;
    return invoke('plugin:dialog|open', args).then((value) => (typeof value === 'string' ? value : null));
  }

  function settle(id, ok, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      call.reject(`malformed answer from the back end: ${error}`);
      return;
    }
    (ok ? call.resolve : call.reject)(value);
  }

  function emit(event, text) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(text);
    } catch (error) {
      console.error(`malformed payload of event ${event}: ${error}`);
      return;
    }
    for (const entry of Array.from(set)) {
      try {
        entry.cb(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__skelvane_ipc', fixed(Object.freeze({ settle, emit })));
  Object.defineProperty(window, '__SKELVANE__', fixed(Object.freeze({ invoke, listen, pickFolder })));
})();
