// What this machine lacks to join (Steam, DayZ, a DayZ folder with the game, Steam's helper and
// its library), as the servers screen says it once above the list; the drawer's Join button names
// it and a line points up to it (the whole words while the notice is closed). Both offer the
// settings section where it can be mended.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { client } from '../../api/commands';
import type { SettingsView } from '../../api/types';
import { afterNextPaint } from '../../components/afterPaint';
import { Icon } from '../../components/Icon';
import { setupSection, setupTexts, type SetupProblem } from '../../format/failures';
import { useUiStore } from '../../stores/uiStore';

// The settings answer, for what this machine lacks to join and whether DayZ runs; none until the
// first answer, or when it failed (the back end then refuses a join with its own words). Asked
// again each time the server list is shown again (Settings may have mended what was missing),
// without drawing the screen for the switch itself; an answer that says what the held one says
// keeps the held one, so nothing is drawn again for it.
export function useMachineSetup(): SettingsView | null {
  const [view, setView] = useState<SettingsView | null>(null);
  useEffect(() => {
    let closed = false;
    const ask = () => {
      const askedAt = useUiStore.getState().gameNews;
      client.getSettings().then(
        (answer) => {
          if (closed) return;
          setView((held) => (held !== null && JSON.stringify(held) === JSON.stringify(answer) ? held : answer));
          useUiStore.getState().noteGameAnswer(answer.gameRunning, askedAt);
        },
        () => undefined,
      );
    };
    ask();
    let cancelAsk = () => {};
    const off = useUiStore.subscribe((state, before) => {
      // After the frame that shows the list again: that frame is its repaint alone.
      if (state.screen === 'servers' && before.screen !== 'servers') cancelAsk = afterNextPaint(ask);
    });
    return () => {
      closed = true;
      cancelAsk();
      off();
    };
  }, []);
  return view;
}

function OpenSettings({ problem, buttonClass }: { problem: SetupProblem; buttonClass: string }) {
  const setScreen = useUiStore((state) => state.setScreen);
  const openSettingsSection = useUiStore((state) => state.openSettingsSection);
  const section = setupSection(problem);
  // Steam itself cannot be chosen in Settings, so only the other problems get the button, to the
  // section that shows them.
  if (section === null) return null;
  return (
    <button
      type="button"
      className={buttonClass}
      onClick={() => {
        openSettingsSection(section);
        setScreen('settings');
      }}
    >
      Open Settings
    </button>
  );
}

// The whole words: what is missing, then what to do.
export function SetupWords({ problem, buttonClass }: { problem: SetupProblem; buttonClass: string }) {
  const words = setupTexts[problem];
  return (
    <>
      <span className="setup__text">
        <b>{words.title}</b> {words.todo}
      </span>
      <OpenSettings problem={problem} buttonClass={buttonClass} />
    </>
  );
}

// One line that points to the notice above the list, which says it whole.
export function SetupPointer({ problem }: { problem: SetupProblem }) {
  return (
    <span className="setup__text">
      <b>{setupTexts[problem].short}.</b> See above the list.
    </span>
  );
}

// Said once: closed, it stays closed for the page run.
let setupNoticeClosed = false;

export function useSetupNoticeClosed(): [boolean, () => void] {
  const [closed, setClosed] = useState(setupNoticeClosed);
  const close = useCallback(() => {
    setupNoticeClosed = true;
    setClosed(true);
  }, []);
  return [closed, close];
}

// "What to do" opened: it opens in the notice, pushing the filters down rather than lying over
// them, and closes as a panel does: Escape inside it (the focus goes back to its summary) or a
// press anywhere outside the notice.
function useWhatToDo() {
  const [open, setOpen] = useState(false);
  const notice = useRef<HTMLDivElement>(null);
  const more = useRef<HTMLDetailsElement>(null);
  const close = useCallback(() => {
    if (more.current) more.current.open = false;
  }, []);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: PointerEvent) => {
      if (notice.current && !notice.current.contains(event.target as Node)) close();
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, [open, close]);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || !open) return;
    event.stopPropagation();
    event.preventDefault();
    close();
    more.current?.querySelector('summary')?.focus();
  };
  const onToggle = () => setOpen(more.current?.open === true);
  return { notice, more, onKeyDown, onToggle };
}

// What to do follows what is missing; where the list's column is narrow (beside the drawer, in a
// small window) it waits behind "What to do", so the notice keeps to a few lines and the list its
// rows. The style sheet shows one of the two by the column's width.
export function SetupNotice({ problem, onClose }: { problem: SetupProblem; onClose(): void }) {
  const words = setupTexts[problem];
  const { notice, more, onKeyDown, onToggle } = useWhatToDo();
  return (
    <div className="servers__notice" role="note" ref={notice}>
      <Icon name="alert" size={14} />
      <span className="setup__text">
        <b>{words.title}</b> <span className="setup__todo">{words.todo}</span>
        <details className="disclosure setup__more" ref={more} onToggle={onToggle} onKeyDown={onKeyDown}>
          <summary className="disclosure__summary">What to do</summary>
          <span className="setup__howto">{words.todo}</span>
        </details>
      </span>
      <OpenSettings problem={problem} buttonClass="btn btn--ghost btn--sm" />
      <button type="button" className="icon-btn icon-btn--sm" aria-label="Close this notice" onClick={onClose}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}
