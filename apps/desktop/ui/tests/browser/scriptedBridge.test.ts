// The scripted bridge itself, and the page's desktop branch on it.
import { describe, expect, it } from 'vitest';
import { expectClean, setUpHarness } from './harness';
import { quietDesktop, snapshotStatus } from './scriptedBridge';

const harness = setUpHarness();

type Invoke = (cmd: string, args: object) => Promise<unknown>;

function invokeInPage(cmd: string, args: object = {}) {
  return `window.__SKELVANE__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`;
}

describe('scripted bridge', () => {
  it('puts the page in desktop mode, which never fetches the fake back end', async () => {
    const watched = await harness.open({ bridge: quietDesktop() });
    await watched.bridge.waitForCall('progression');
    expect(watched.requests.some((url) => url.includes('fakeBackend'))).toBe(false);
    expect(watched.infos.some((line) => line.startsWith('[skelvane]'))).toBe(false);
    expect(await watched.page.textContent('.nav')).not.toContain('Mock backend');
    expectClean(watched);
  });

  it('answers in call order, repeats the last answer, and records arguments', async () => {
    const watched = await harness.open({
      bridge: quietDesktop({
        toggle_favorite: [
          { ok: true },
          { error: { code: 'storage_error', message: 'disk full', retryable: true } },
          { ok: false },
        ],
      }),
    });
    const results = await watched.page.evaluate(async () => {
      const invoke = (window as unknown as { __SKELVANE__: { invoke: Invoke } }).__SKELVANE__.invoke;
      const out: unknown[] = [];
      for (let i = 0; i < 4; i += 1) {
        out.push(
          await invoke('toggle_favorite', { serverId: `10.0.0.${i}:2302` }).catch((e: unknown) => ({ rejected: e })),
        );
      }
      return out;
    });
    expect(results).toEqual([
      true,
      { rejected: { code: 'storage_error', message: 'disk full', retryable: true } },
      false,
      false,
    ]);
    const calls = await watched.bridge.calls('toggle_favorite');
    expect(calls.map((call) => call.args)).toEqual([0, 1, 2, 3].map((i) => ({ serverId: `10.0.0.${i}:2302` })));
  });

  it('rejects an unscripted command with a record naming it', async () => {
    const watched = await harness.open({ bridge: {} });
    const rejected = await watched.page.evaluate(invokeInPage('mod_diff', { serverId: 'x' }) + '.catch((e) => e)');
    expect(rejected).toMatchObject({ code: 'unscripted', message: expect.stringContaining('mod_diff') as string });
  });

  it('delays on the page clock, holds until released, and pushes events to live listeners only', async () => {
    const watched = await harness.open({
      clockAt: Date.UTC(2026, 0, 1),
      bridge: quietDesktop({
        snapshot_info: { ok: snapshotStatus({ total: 7 }), delayMs: 5000 },
        refresh_servers: { hold: 'refresh' },
      }),
    });
    const { page, bridge } = watched;

    await page.evaluate(`window.delayed = ${invokeInPage('snapshot_info')}.then((s) => s.total); 0`);
    await page.evaluate(`window.held = ${invokeInPage('refresh_servers')}.then((s) => s.total); 0`);
    await bridge.waitForHeld('refresh');
    await bridge.release('refresh', { ok: snapshotStatus({ total: 9 }) });
    expect(await page.evaluate('window.held')).toBe(9);
    await page.clock.runFor(5000);
    expect(await page.evaluate('window.delayed')).toBe(7);

    await page.evaluate(() => {
      const bridgeInPage = (
        window as unknown as { __SKELVANE__: { listen: (e: string, cb: (p: unknown) => void) => Promise<() => void> } }
      ).__SKELVANE__;
      const seen: unknown[] = [];
      (window as unknown as { seen: unknown[] }).seen = seen;
      void bridgeInPage
        .listen('storage-error', (payload) => seen.push(payload))
        .then((off) => {
          (window as unknown as { off: () => void }).off = off;
        });
    });
    await bridge.waitForListener('storage-error');
    const first = { code: 'storage_error', message: 'first', retryable: true };
    await bridge.emit('storage-error', first);
    await page.evaluate('window.off()');
    await bridge.emit('storage-error', { ...first, message: 'second' });
    expect(await page.evaluate('window.seen')).toEqual([first]);
  });

  it('scripts the folder dialog and changes answers mid-test', async () => {
    const watched = await harness.open({ bridge: quietDesktop({ pickFolder: { ok: 'D:\\DayZ' } }) });
    const pick = `window.__SKELVANE__.pickFolder({ title: 'Pick' })`;
    expect(await watched.page.evaluate(pick)).toBe('D:\\DayZ');
    await watched.bridge.setReply('pickFolder', { ok: null });
    expect(await watched.page.evaluate(pick)).toBeNull();
    expect((await watched.bridge.calls('pickFolder')).map((call) => call.args)).toEqual([
      { title: 'Pick' },
      { title: 'Pick' },
    ]);
  });
});
