// The play-time level in the navigation's foot; a click opens the appearance settings.
import { formatPlayTime } from '../format/format';
import { useUiStore } from '../stores/uiStore';
import { levelFill, levelRemainder } from './rules';

export function LevelBadge() {
  const progression = useUiStore((state) => state.progression);
  const openSettingsSection = useUiStore((state) => state.openSettingsSection);
  if (!progression) return null;
  const remainder = levelRemainder(progression);
  const open = () => openSettingsSection('appearance');
  return (
    <button
      type="button"
      className="levelbadge"
      aria-label={`Survivor Pass level ${progression.level}, ${remainder}. Open appearance settings`}
      title={`${formatPlayTime(progression.totalSecs)} played · ${remainder}`}
      onClick={open}
    >
      <span className="levelbadge__kicker">Survivor Pass</span>{' '}
      <span className="levelbadge__level">
        Level <b>{progression.level}</b>
      </span>
      <span className="xpbar">
        <span className="xpbar__fill" style={{ width: `${levelFill(progression)}%` }} />
      </span>
    </button>
  );
}
