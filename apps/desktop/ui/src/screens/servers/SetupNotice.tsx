// What this machine lacks to join (Steam, DayZ, a DayZ folder with the game, Steam's helper and
// its library), as the servers screen says it once above the list; the drawer's Join button names
// it and a line points up to it (the whole words while the notice is closed). Both offer the
// settings section where it can be mended.
import { useCallback, useEffect, useState } from 'react';
import { client } from '../../api/commands';
import type { SettingsView } from '../../api/types';
import { Icon } from '../../components/Icon';
import { setupSection, setupTexts, type SetupProblem } from '../../format/failures';
import { useUiStore } from '../../stores/uiStore';

// The settings answer, for what this machine lacks to join and whether DayZ runs; none while it is
// asked or when it failed (the back end then refuses a join with its own words).
export function useMachineSetup(): SettingsView | null {
  const [view, setView] = useState<SettingsView | null>(null);
  useEffect(() => {
    let closed = false;
    const askedAt = useUiStore.getState().gameNews;
    client.getSettings().then(
      (answer) => {
        if (closed) return;
        setView(answer);
        useUiStore.getState().noteGameAnswer(answer.gameRunning, askedAt);
      },
      () => undefined,
    );
    return () => {
      closed = true;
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

// What to do follows what is missing; where the list's column is narrow (beside the drawer, in a
// small window) it waits behind "What to do", so the notice keeps to a few lines and the list its
// rows. The style sheet shows one of the two by the column's width.
export function SetupNotice({ problem, onClose }: { problem: SetupProblem; onClose(): void }) {
  const words = setupTexts[problem];
  return (
    <div className="servers__notice" role="note">
      <Icon name="alert" size={14} />
      <span className="setup__text">
        <b>{words.title}</b> <span className="setup__todo">{words.todo}</span>
        <details className="disclosure setup__more">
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
