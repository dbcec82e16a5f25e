// The play-time level in the navigation's foot; a click opens the appearance settings.
import { formatHours } from '../format/format';
import { useUiStore } from '../stores/uiStore';
import { levelFill, levelRemainder } from './rules';

// About two seconds at 60 frames a second.
const sectionWaitFrames = 120;

export function LevelBadge() {
  const progression = useUiStore((state) => state.progression);
  const setScreen = useUiStore((state) => state.setScreen);
  if (!progression) return null;
  const remainder = levelRemainder(progression);
  const open = () => {
    setScreen('settings');
    // The settings screen's script may still be on its way: look again on later frames.
    const focusSection = (framesLeft: number) =>
      requestAnimationFrame(() => {
        const section = document.getElementById('appearance');
        if (!section) {
          if (framesLeft > 0) focusSection(framesLeft - 1);
          return;
        }
        section.focus({ preventScroll: true });
        section.scrollIntoView({ block: 'nearest' });
      });
    focusSection(sectionWaitFrames);
  };
  return (
    <button
      type="button"
      className="levelbadge"
      aria-label={`Survivor Pass level ${progression.level}, ${remainder}. Open appearance settings`}
      title={`${formatHours(progression.totalSecs)} played · ${remainder}`}
      onClick={open}
    >
      <span className="levelbadge__kicker">Survivor Pass</span>
      <span className="levelbadge__level">
        Lv <b>{progression.level}</b>
      </span>
      <span className="xpbar">
        <span className="xpbar__fill" style={{ width: `${levelFill(progression)}%` }} />
      </span>
    </button>
  );
}
