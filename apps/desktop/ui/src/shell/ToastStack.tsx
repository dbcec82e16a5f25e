// Unlock toasts and the status toasts: both stay clear of the server drawer, whose Join button
// and actions they must never cover, and of each other: the status toasts stand above the unlock
// toasts' stack, whose height they follow.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { Details } from '../components/Details';
import { Icon } from '../components/Icon';
import { startupWarningText } from '../format/failures';
import { skinInfo } from '../skins/skins';
import { useUiStore, type Toast, type ToastTone } from '../stores/uiStore';

export const unlockToastMs = 9_000;
export const statusToastMs = (tone: ToastTone): number => (tone === 'ok' ? 3_500 : 7_000);

function UnlockToast({ id, skins }: { id: number; skins: string[] }) {
  const dismiss = useUiStore((state) => state.dismissToast);
  const setSkin = useUiStore((state) => state.setSkin);
  const openSettingsSection = useUiStore((state) => state.openSettingsSection);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const paused = hovered || focused;
  const root = useRef<HTMLDivElement>(null);
  // Each end of a pause starts the full time again.
  useEffect(() => {
    if (paused) return undefined;
    const timer = setTimeout(() => dismiss(id), unlockToastMs);
    return () => clearTimeout(timer);
  }, [paused, id, dismiss]);
  const infos = skins.map(skinInfo);
  const several = infos.length > 1;
  return (
    <div
      ref={root}
      className="toast"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!root.current?.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <div className="toast__icon">
        <span className="toast__burst" aria-hidden="true">
          {Array.from({ length: 10 }, (_, i) => (
            <span key={i} className="toast__particle" style={{ ['--i' as string]: i }} />
          ))}
        </span>
        <span className="toast__badge">
          <Icon name="spark" size={18} />
        </span>
      </div>
      <div className="toast__body">
        <div className="toast__kicker">{several ? `${infos.length} themes unlocked` : 'Theme unlocked'}</div>
        {infos.map((info) => (
          <div key={info.id} className="toast__title">
            {info.name} · <span className="muted">{info.localName}</span>
          </div>
        ))}
        <div className="toast__actions">
          {infos.map((info) => (
            <button
              key={info.id}
              type="button"
              className="btn btn--accent btn--sm"
              onClick={() => {
                setSkin(info.id);
                dismiss(id);
              }}
            >
              {several ? `Apply ${info.name}` : 'Apply'}
            </button>
          ))}
          <button
            type="button"
            className="btn btn--ghost btn--sm"
            onClick={() => {
              openSettingsSection('appearance');
              dismiss(id);
            }}
          >
            View themes
          </button>
        </div>
      </div>
      <button
        type="button"
        className="icon-btn icon-btn--sm toast__close"
        aria-label="Dismiss"
        onClick={() => dismiss(id)}
      >
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

function StatusToast({ toast }: { toast: Extract<Toast, { kind: 'info' }> }) {
  const dismiss = useUiStore((state) => state.dismissToast);
  useEffect(() => {
    const timer = setTimeout(() => dismiss(toast.id), statusToastMs(toast.tone));
    return () => clearTimeout(timer);
  }, [toast.id, toast.tone, dismiss]);
  return (
    <div className={`itoast itoast--${toast.tone}`} role={toast.tone === 'error' ? 'alert' : undefined}>
      <Icon name={toast.tone === 'ok' ? 'check' : 'alert'} size={14} />
      <span className="itoast__text">{toast.text}</span>
    </div>
  );
}

// Start-up warnings, one a line in a player's words, each with the back end's text in its details.
// Each tells of settings or favourites that could not be read back, so the toast stays until
// dismissed.
function WarningsToast({ toast }: { toast: Extract<Toast, { kind: 'warnings' }> }) {
  const dismiss = useUiStore((state) => state.dismissToast);
  return (
    <div className="itoast itoast--error itoast--lines" role="alert">
      <Icon name="alert" size={14} />
      <ul className="itoast__lines">
        {toast.lines.map((line, i) => {
          const { text, detail } = startupWarningText(line);
          return (
            <li key={i}>
              {text}
              {detail !== null && <Details>{detail}</Details>}
            </li>
          );
        })}
      </ul>
      <button
        type="button"
        className="icon-btn icon-btn--sm"
        aria-label="Dismiss start-up warnings"
        onClick={() => dismiss(toast.id)}
      >
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

// The height of an element, followed as it changes (0 when it holds nothing).
function useHeight(element: RefObject<HTMLElement | null>): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const target = element.current;
    if (!target) return undefined;
    const measure = () => setHeight(target.getBoundingClientRect().height);
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return height;
}

export function ToastStack() {
  const toasts = useUiStore((state) => state.toasts);
  const drawerOpen = useUiStore((state) => state.selectedServerId !== null && state.screen === 'servers');
  const beside = drawerOpen ? ' is-drawer' : '';
  const unlockRegion = useRef<HTMLDivElement>(null);
  const unlockHeight = useHeight(unlockRegion);
  const lifted = { '--unlock-stack': `${Math.ceil(unlockHeight)}px` } as CSSProperties;
  return (
    <>
      <div
        ref={unlockRegion}
        className={`toasts toasts--unlock${beside}`}
        role="region"
        aria-label="Notifications"
        aria-live="polite"
        aria-atomic="false"
      >
        {toasts.map((toast) =>
          toast.kind === 'unlock' ? <UnlockToast key={toast.id} id={toast.id} skins={toast.skins} /> : null,
        )}
      </div>
      <div
        className={`toasts toasts--status${beside}`}
        style={lifted}
        role="region"
        aria-label="Status"
        aria-live="polite"
        aria-atomic="true"
      >
        {toasts.map((toast) =>
          toast.kind === 'warnings' ? (
            <WarningsToast key={toast.id} toast={toast} />
          ) : toast.kind === 'info' ? (
            <StatusToast key={toast.id} toast={toast} />
          ) : null,
        )}
      </div>
    </>
  );
}
