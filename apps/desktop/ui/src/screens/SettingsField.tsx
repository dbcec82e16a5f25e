// A text setting that saves itself on blur and on Enter, once per change.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { Icon } from '../components/Icon';
import { useUiStore } from '../stores/uiStore';
import { refusalGone, refusalOf, type Refusal } from './settingsRules';

export const savedMarkMs = 2_200;

// A failed save held for a field. A refusal whose cause passes (DayZ running, another operation)
// is dropped once the page hears that the cause has gone; the text typed stays in the field, so the
// same save can be made again. Any other failure stays until the field is saved, reset or left.
export function useRefusal(): [Refusal | null, (failure: unknown) => void, () => void] {
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const gone = useUiStore((state) => refusalGone(refusal, state));
  if (gone) setRefusal(null);
  const refuse = useCallback((failure: unknown) => setRefusal(refusalOf(failure, useUiStore.getState())), []);
  const clear = useCallback(() => setRefusal(null), []);
  return [refusal, refuse, clear];
}

// Validation errors are the field's own; a failed save is held by useRefusal.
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
  const [refusal, refuse, clearRefusal] = useRefusal();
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
    clearRefusal();
  }
  // A pending timer of the earlier key would set a state the reset has cleared.
  useEffect(() => () => clearTimeout(timer.current), [props.resetKey]);

  const commit = () => {
    if (inFlight.current) return;
    if (text === value) {
      if (state.kind === 'error') setState({ kind: 'idle' });
      clearRefusal();
      return;
    }
    const invalid = validate?.(text) ?? null;
    if (invalid !== null) {
      setState({ kind: 'error', message: invalid });
      clearRefusal();
      return;
    }
    inFlight.current = true;
    setState({ kind: 'saving' });
    clearRefusal();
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
        if (!alive.current) return;
        setState({ kind: 'idle' });
        refuse(failure);
      },
    );
  };

  const ownError = state.kind === 'error' ? state.message : (refusal?.message ?? null);
  const shownError = ownError ?? props.externalError ?? null;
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
              clearRefusal();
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
