// What this machine lacks to join (Steam, DayZ, a DayZ folder with the game), as the servers
// screen says it once and the drawer says it at its Join button; both offer the Game settings
// where a folder can be chosen.
import { useEffect, useState } from 'react';
import { client } from '../../api/commands';
import type { SettingsView } from '../../api/types';
import { Icon } from '../../components/Icon';
import { setupProblem, setupSection, setupTexts, type SetupProblem } from '../../format/failures';
import { useUiStore } from '../../stores/uiStore';

// The settings answer, for what this machine lacks to join; none while it is asked or when it
// failed (the back end then refuses a join with its own words).
export function useMachineSetup(): SettingsView | null {
  const [view, setView] = useState<SettingsView | null>(null);
  useEffect(() => {
    let closed = false;
    client.getSettings().then(
      (answer) => {
        if (!closed) setView(answer);
      },
      () => undefined,
    );
    return () => {
      closed = true;
    };
  }, []);
  return view;
}

// Steam itself cannot be chosen in Settings, so only the other problems get the button, to the
// section that shows them.
export function SetupWords({ problem, buttonClass }: { problem: SetupProblem; buttonClass: string }) {
  const setScreen = useUiStore((state) => state.setScreen);
  const openSettingsSection = useUiStore((state) => state.openSettingsSection);
  const words = setupTexts[problem];
  const section = setupSection(problem);
  return (
    <>
      <span className="setup__text">
        <b>{words.title}</b> {words.todo}
      </span>
      {section !== null && (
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
      )}
    </>
  );
}

// Said once: closed, it stays closed for the page run.
let setupNoticeClosed = false;

export function SetupNotice({ view }: { view: SettingsView | null }) {
  const [closed, setClosed] = useState(setupNoticeClosed);
  const problem = setupProblem(view);
  if (problem === null || closed) return null;
  return (
    <div className="servers__notice" role="note">
      <Icon name="alert" size={14} />
      <SetupWords problem={problem} buttonClass="btn btn--ghost btn--sm" />
      <button
        type="button"
        className="icon-btn icon-btn--sm"
        aria-label="Close this notice"
        onClick={() => {
          setupNoticeClosed = true;
          setClosed(true);
        }}
      >
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}
