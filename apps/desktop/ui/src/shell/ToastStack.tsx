// Unlock toasts at the bottom right and the one status toast over the main area.
import { useEffect, useRef, useState } from 'react';
import { Icon } from '../components/Icon';
import { skinInfo } from '../skins/skins';
import { useUiStore, type Toast, type ToastTone } from '../stores/uiStore';

export const unlockToastMs = 9_000;
export const statusToastMs = (tone: ToastTone): number => (tone === 'ok' ? 3_500 : 7_000);

function UnlockToast({ id, skin }: { id: number; skin: string }) {
  const dismiss = useUiStore((state) => state.dismissToast);
  const setSkin = useUiStore((state) => state.setSkin);
  const setScreen = useUiStore((state) => state.setScreen);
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
  const info = skinInfo(skin);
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
        <div className="toast__kicker">Theme unlocked</div>
        <div className="toast__title">
          {info.name} · <span className="muted">{info.localName}</span>
        </div>
        <div className="toast__actions">
          <button type="button" className="btn btn--accent btn--sm" onClick={() => { setSkin(skin); dismiss(id); }}>
            Apply
          </button>
          <button type="button" className="btn btn--ghost btn--sm" onClick={() => { setScreen('settings'); dismiss(id); }}>
            View themes
          </button>
        </div>
      </div>
      <button type="button" className="icon-btn icon-btn--sm toast__close" aria-label="Dismiss" onClick={() => dismiss(id)}>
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

export function ToastStack() {
  const toasts = useUiStore((state) => state.toasts);
  const drawerOpen = useUiStore((state) => state.selectedServerId !== null && state.screen === 'servers');
  return (
    <>
      <div className="toasts toasts--unlock" role="region" aria-label="Notifications" aria-live="polite" aria-atomic="false">
        {toasts.map((toast) => (toast.kind === 'unlock' ? <UnlockToast key={toast.id} id={toast.id} skin={toast.skin} /> : null))}
      </div>
      <div
        className={drawerOpen ? 'toasts toasts--status is-drawer' : 'toasts toasts--status'}
        role="region"
        aria-label="Status"
        aria-live="polite"
        aria-atomic="true"
      >
        {toasts.map((toast) => (toast.kind === 'info' ? <StatusToast key={toast.id} toast={toast} /> : null))}
      </div>
    </>
  );
}
