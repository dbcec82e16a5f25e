import { describe, expect, it } from 'vitest';
import { compactUpdateVisible, isWayBack, wayBackKey } from '../../src/components/updateRules';
import { updateStatus } from '../browser/scriptedBridge';

const wentBack = {
  code: 'update_rolled_back',
  message: 'Skelvane 0.2.0 closed while it was starting, so Skelvane went back to 0.1.4.',
  retryable: false,
};
const refused = { code: 'update_install_failed', message: 'The update package was refused.', retryable: false };

// A way back answers the banner's offer, so it is said in the banner's place until dismissed; any
// other failure stays in Settings, as before.
describe('compact update panel for a way back', () => {
  const back = updateStatus({ state: 'error', message: wentBack.message, error: wentBack });
  const cases = [
    { name: 'a way back', status: back, dismissed: null, shown: true },
    { name: 'the same way back dismissed', status: back, dismissed: wayBackKey(back), shown: false },
    {
      name: 'another way back after one was dismissed',
      status: updateStatus({ state: 'error', error: { ...wentBack, message: 'Skelvane 0.3.0 closed.' } }),
      dismissed: wayBackKey(back),
      shown: true,
    },
    {
      name: 'a refused package',
      status: updateStatus({ state: 'error', error: refused }),
      dismissed: null,
      shown: false,
    },
    {
      name: 'a check after the way back',
      status: updateStatus({ state: 'checking', cancellable: true }),
      dismissed: null,
      shown: false,
    },
  ];
  it.each(cases)('$name', ({ status, dismissed, shown }) => {
    expect(compactUpdateVisible(status, null, dismissed)).toBe(shown);
    expect(isWayBack(status)).toBe(status.error?.code === 'update_rolled_back');
  });
});
