// Local storage, or an in-memory map for the run when the web view refuses to give access to it
// (storage disabled): preferences then do not survive a reload, but the page works.
import type { StateStorage } from 'zustand/middleware';

export function memoryStorage(): StateStorage {
  const map = new Map<string, string>();
  return {
    getItem: (name) => map.get(name) ?? null,
    setItem: (name, value) => {
      map.set(name, value);
    },
    removeItem: (name) => {
      map.delete(name);
    },
  };
}

export function pageStorage(): StateStorage {
  let local: Storage;
  try {
    local = window.localStorage;
    if (!local) return memoryStorage();
  } catch {
    return memoryStorage();
  }
  return {
    getItem: (name) => local.getItem(name),
    // A full or refusing storage must not undo or block the change, which is already made in
    // memory; the preferences are merely not kept for the next run.
    setItem: (name, value) => {
      try {
        local.setItem(name, value);
      } catch {
        /* kept in memory only */
      }
    },
    removeItem: (name) => {
      try {
        local.removeItem(name);
      } catch {
        /* nothing to undo */
      }
    },
  };
}
