// The error record every command of the back end (and of the fake back end) rejects with.
export interface CommandError {
  code: string;
  message: string;
  retryable: boolean;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

// The one text shown to the user for any failure value: the back end may reject with a record, a
// plain text (the dispatcher's own errors) or, from a broken bridge, anything at all.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (isObject(error) && typeof error.message === 'string') return error.message;
  try {
    const json = JSON.stringify(error);
    // JSON.stringify answers undefined (not a text) for undefined, functions and symbols.
    return json === undefined ? String(error) : json;
  } catch {
    return safeString(error);
  }
}

function safeString(value: unknown): string {
  try {
    return String(value);
  } catch {
    // An object without a prototype has no toString.
    return Object.prototype.toString.call(value);
  }
}

export function errorCode(error: unknown): string | undefined {
  return isObject(error) && typeof error.code === 'string' ? error.code : undefined;
}
