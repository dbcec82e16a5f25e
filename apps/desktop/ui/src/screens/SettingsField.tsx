// A text setting that saves itself on blur and on Enter, once per change.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../api/errors';
import { Icon } from '../components/Icon';

export const savedMarkMs = 2_200;

type SaveState = { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'error'; message: string };

export interface SettingsFieldProps {
  label: string;
  value: string;
  onSave: (text: string) => Promise<unknown>;
  validate?: (text: string) => string | null;
  placeholder?: string;
  help?: ReactNode;
  mono?: boolean;
  actions?: ReactNode;
  badges?: ReactNode;
  maxLength?: number;
  spellCheck?: boolean;
  resetKey?: unknown;
  externalError?: string | null;
}

export function SettingsField(props: SettingsFieldProps) {
  const { label, value, onSave, validate } = props;
  const id = useId();
  const [text, setText] = useState(value);
  const [state, setState] = useState<SaveState>({ kind: 'idle' });
  const inFlight = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
  }, []);
  // The edited text follows the value whenever the held settings change, and a new reset key
  // clears the field's state; both while rendering, so no frame shows the old ones.
  const [shownValue, setShownValue] = useState(value);
  if (shownValue !== value) {
    setShownValue(value);
    setText(value);
  }
  const [shownReset, setShownReset] = useState(props.resetKey);
  if (shownReset !== props.resetKey) {
    setShownReset(props.resetKey);
    setState({ kind: 'idle' });
  }
  // A pending timer of the earlier key would set a state the reset has cleared.
  useEffect(() => () => clearTimeout(timer.current), [props.resetKey]);

  const commit = () => {
    if (inFlight.current) return;
    if (text === value) {
      if (state.kind === 'error') setState({ kind: 'idle' });
      return;
    }
    const invalid = validate?.(text) ?? null;
    if (invalid !== null) {
      setState({ kind: 'error', message: invalid });
      return;
    }
    inFlight.current = true;
    setState({ kind: 'saving' });
    onSave(text).then(
      () => {
        inFlight.current = false;
        if (!alive.current) return;
        setState({ kind: 'saved' });
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setState({ kind: 'idle' }), savedMarkMs);
      },
      (failure: unknown) => {
        inFlight.current = false;
        if (alive.current) setState({ kind: 'error', message: errorText(failure) });
      },
    );
  };

  const shownError = state.kind === 'error' ? state.message : (props.externalError ?? null);
  const helpId = `${id}-help`;
  const errorId = `${id}-error`;
  const describedBy = [props.help !== undefined ? helpId : null, shownError !== null ? errorId : null]
    .filter(Boolean)
    .join(' ');

  return (
    <div className="sfield">
      <div className="sfield__labelrow">
        <label className="sfield__label" htmlFor={id}>
          {label}
        </label>
        {props.badges}
        <span className="sfield__status" aria-live="polite">
          {state.kind === 'saving' && 'Saving…'}
          {state.kind === 'saved' && (
            <span className="sfield__saved">
              <Icon name="check" size={13} /> Saved
            </span>
          )}
        </span>
      </div>
      <div className="sfield__row">
        <input
          id={id}
          className={props.mono ? 'control sfield__input mono' : 'control sfield__input'}
          type="text"
          value={text}
          placeholder={props.placeholder}
          maxLength={props.maxLength}
          spellCheck={props.spellCheck ?? false}
          autoComplete="off"
          aria-invalid={shownError !== null ? true : undefined}
          aria-describedby={describedBy || undefined}
          onChange={(event) => {
            setText(event.target.value);
            if (state.kind === 'saved') setState({ kind: 'idle' });
          }}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              commit();
            } else if (event.key === 'Escape' && text !== value) {
              event.preventDefault();
              event.stopPropagation();
              setText(value);
              setState({ kind: 'idle' });
            }
          }}
        />
        {props.actions}
      </div>
      {shownError !== null && (
        <div id={errorId} className="sfield__error" role="alert">
          <Icon name="alert" size={13} /> {shownError}
        </div>
      )}
      {props.help !== undefined && (
        <div id={helpId} className="sfield__help">
          {props.help}
        </div>
      )}
    </div>
  );
}
