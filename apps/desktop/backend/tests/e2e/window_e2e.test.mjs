// The whole program in its real window, on the demo world: the list over loopback HTTP, live
// checks against the A2S fakes, varrow on the stand-in Steam library, the fake Steam client and
// game. Each test has its own Xvfb and world; screenshots of every step go to the artefacts folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { axeViolations } from './axe.mjs';
import { DemoWorld, Program, Shots, Xvfb, processesUnder, sleep, waitFor } from './harness.mjs';

let xvfb;

before(async () => {
  xvfb = await Xvfb.start();
});

after(async () => {
  await xvfb?.stop();
});

// A test's hooks run in reverse order of adding: the program ends before its world.
async function openWorld(t, options) {
  const world = await DemoWorld.start(options);
  t.after(() => world.stop());
  return world;
}

// The driver's and the program's log go beside the test's screenshots.
async function openProgram(t, world, shots, logName = 'program') {
  const program = await Program.start(world, xvfb, { logPath: path.join(shots.dir, `${logName}.log`) });
  program.shots = shots;
  t.after(() => program.stop());
  return program;
}

// The window and the logs of a failed step help more than the assertion alone.
async function step(program, what, body) {
  try {
    return await body();
  } catch (error) {
    await program.shots.take(program.session, 'failed').catch(() => {});
    error.message += `\n--- while ${what}; driver and program log (tail) ---\n${program.log().split('\n').slice(-40).join('\n')}`;
    throw error;
  }
}

// The screen shown: the server list stays in the page, hidden, under the others.
const shownScreen = '.main__screens > .screen, .main__screens > .main__screen:not(.main__screen--away) > .screen';

// The text as the document holds it: WebDriver's element text is the rendered one, which a
// style's text-transform changes.
async function textOf(session, selector) {
  return (await session.find(selector)).property('textContent');
}

async function visibleRowNames(session) {
  const cells = await session.findAll('.grid__canvas .grid__row .c-name__text');
  return Promise.all(cells.map((cell) => cell.property('textContent')));
}

async function waitForRows(session) {
  return waitFor('server rows', async () => (await visibleRowNames(session)).length > 0, { timeoutMs: 20000 });
}

async function statusbarText(session) {
  return textOf(session, '.statusbar');
}

async function openScreen(session, label) {
  const item = await waitFor(`the navigation entry ${label}`, async () => {
    for (const entry of await session.findAll('.nav__item')) {
      if ((await entry.property('textContent')).trim() === label) return entry;
    }
    return null;
  });
  await item.click();
}

async function typeInto(session, selector, text) {
  const input = await waitFor(selector, () => session.find(selector));
  await input.click();
  await input.clear();
  await input.type(text);
  return input;
}

// Filters the list down to `server` by its address and waits until its row alone is drawn. A field
// that already holds the address is left as it is: typing it anew would draw the whole list for a
// moment, and a click then could land on another server's row.
async function showOnly(session, server) {
  const input = await waitFor('the search field', () => session.find('input.search__input'));
  if ((await input.property('value')) !== server.id) {
    await typeInto(session, 'input.search__input', server.id);
  }
  await waitFor(`the row of ${server.id} alone`, async () => {
    const rows = await visibleRowNames(session);
    return rows.length === 1 && rows[0] === server.name;
  });
}

// The list as the world serves it, to choose servers by what they need.
async function servedList(world) {
  const response = await fetch(world.snapshotUrl);
  const wire = await response.json();
  const sets = wire.modSets ?? [];
  return wire.servers.map((server, i) => ({
    ...server,
    id: `${server.ip}:${server.gamePort}`,
    mods: server.mods.length > 0 ? server.mods : (sets[wire.serverModSets?.[i]] ?? []),
  }));
}

function readJsonLines(file) {
  try {
    return fs
      .readFileSync(file, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

// Every step the drawer shows, sampled until the join has finished: the stage of each sample's
// active step, with repeats collapsed.
async function followJoin(session, shots) {
  const seen = [];
  const shot = new Set();
  const deadline = Date.now() + 90000;
  for (;;) {
    const state = await session.execute(`
      const steps = [...document.querySelectorAll('.jsteps .jstep')].map((li) =>
        [...li.classList].find((c) => c.startsWith('jstep--'))?.slice(7));
      const done = document.querySelector('.drawer .notice--ok') !== null;
      const failed = document.querySelector('.drawer .notice--error')?.textContent ?? null;
      return { steps, done, failed };`);
    const active = state.steps.indexOf('active');
    const stage = ['checking', 'downloading', 'linking', 'launching'][active];
    if (stage && seen.at(-1) !== stage) {
      seen.push(stage);
    }
    if (stage === 'downloading' && !shot.has(stage)) {
      shot.add(stage);
      await shots.take(session, 'join-downloading');
    }
    if (state.failed !== null) {
      throw new Error(`the join failed: ${state.failed}`);
    }
    if (state.done) {
      return { seen, steps: state.steps };
    }
    if (Date.now() > deadline) {
      throw new Error(`the join did not finish; stages seen: ${seen.join(', ')}`);
    }
    await sleep(40);
  }
}

test('main road: list, filters, drawer with a live check, a join with downloads, the game, the session and the level', async (t) => {
  const world = await openWorld(t, { servers: 400 });
  const shots = new Shots('main-road');
  const installed = new Set(world.installedMods);
  // A server without password that needs both installed mods and mods to download, few enough
  // for the Steam client's command line.
  const servers = await servedList(world);
  const names = new Map();
  for (const server of servers) names.set(server.name, (names.get(server.name) ?? 0) + 1);
  const target = servers.find(
    (server) =>
      !server.password &&
      names.get(server.name) === 1 &&
      server.mods.length >= 3 &&
      server.mods.length <= 20 &&
      server.mods.some((mod) => installed.has(String(mod.workshopId))) &&
      server.mods.some((mod) => !installed.has(String(mod.workshopId))),
  );
  assert.ok(target, 'the demo world has a server to join');
  const toDownload = target.mods.filter((mod) => !installed.has(String(mod.workshopId)));

  // Play time just short of level 2 (7,200 s a level): the join's session must push it over.
  const now = Math.floor(Date.now() / 1000);
  fs.mkdirSync(world.dataDir, { recursive: true });
  fs.writeFileSync(
    path.join(world.dataDir, 'state.json'),
    JSON.stringify({
      favorites: [],
      sessions: [
        { serverId: '127.0.0.9:2302', serverName: 'Yesterday', startedAt: now - 90000, endedAt: now - 90000 + 7195, gameSeen: true },
      ],
    }),
  );

  const program = await openProgram(t, world, shots);
  const { session } = program;

  await step(program, 'loading the list', async () => {
    await waitForRows(session);
    await waitFor('the whole list counted', async () => (await statusbarText(session)).includes(String(servers.length)));
    await waitFor('level 1 in the badge', async () => /Level\s*1\b/.test(await textOf(session, '.levelbadge__level')));
    await shots.take(session, 'list');
  });

  await step(program, 'filtering by text', async () => {
    await typeInto(session, 'input.search__input', target.name);
    await waitFor('only the target row', async () => {
      const rows = await visibleRowNames(session);
      return rows.length === 1 && rows[0] === target.name;
    });
    await shots.take(session, 'text-filter');
  });

  await step(program, 'filtering by a mod', async () => {
    const mod = toDownload[0];
    const toggle = await session.find('button[aria-controls="mod-filter-panel"]');
    await toggle.click();
    await typeInto(session, 'input.modfilter__input', mod.name);
    const must = await waitFor('the mod in the results', async () => {
      for (const button of await session.findAll('.modresult .bucket-btn--all')) {
        if ((await button.attribute('aria-label')) === `Must have all: ${mod.name}`) return button;
      }
      return null;
    });
    await must.click();
    await waitFor('the chip in the bucket', async () => {
      const chips = await session.findAll('.bucket--all .chip__name');
      return chips.length === 1 && (await chips[0].property('textContent')) === mod.name;
    });
    // The target runs that mod: it stays the one row.
    await waitFor('the target row under both filters', async () => {
      const rows = await visibleRowNames(session);
      return rows.length === 1 && rows[0] === target.name;
    });
    await shots.take(session, 'mod-filter');
    await toggle.click();
  });

  await step(program, 'opening the drawer with its live check', async () => {
    const row = await session.find('.grid__canvas .grid__row');
    await row.click();
    await waitFor('the drawer', async () => (await textOf(session, '#drawer-title')).includes(target.name));
    assert.equal(await textOf(session, '.drawer__sub .mono'), target.id);
    await waitFor('a live answer', async () => (await session.findAll('.livebar--ok .livebar__when')).length === 1, {
      timeoutMs: 15000,
    });
    // The installed mods are known once the check of installed mods at start has run.
    await waitFor('every mod still to download listed as missing', async () => {
      const missing = await session.findAll('.difflist__item--missing');
      const ready = await session.findAll('.difflist__item--ok');
      return missing.length === toDownload.length && ready.length === target.mods.length - toDownload.length;
    });
    await shots.take(session, 'drawer-live');
  });

  await step(program, 'joining', async () => {
    await (await session.find('.drawer__foot .btn--cta')).click();
    const { seen, steps } = await followJoin(session, shots);
    // Never back: each stage at most once, in order, and every step done at the end.
    assert.deepEqual(seen, ['checking', 'downloading', 'linking', 'launching'].filter((stage) => seen.includes(stage)));
    assert.ok(seen.includes('downloading'), `the downloads were shown (stages seen: ${seen.join(', ')})`);
    assert.deepEqual(steps, ['done', 'done', 'done', 'done']);
    await shots.take(session, 'game-running');
  });

  await step(program, 'checking the game start', async () => {
    // The game's process shows a moment before the game has recorded its start.
    const record = path.join(world.record, 'launches.jsonl');
    await waitFor('the game recorded its start', () =>
      readJsonLines(record).some((launch) => launch.program === 'DayZ_x64.exe'),
    );
    const launches = readJsonLines(record);
    // The Steam client was asked once, and it started the game with the same arguments.
    const asked = launches.filter((launch) => launch.program === 'steam');
    assert.equal(asked.length, 1);
    const args = asked[0].args;
    const game = launches.filter((launch) => launch.program === 'DayZ_x64.exe');
    assert.equal(game.length, 1);
    assert.deepEqual(game[0].args, args.slice(2));
    assert.ok(args.includes(`-connect=${target.ip}`), args.join(' '));
    assert.ok(args.includes(`-port=${target.gamePort}`), args.join(' '));
    const modArg = args.find((arg) => arg.startsWith('-mod='));
    assert.equal(modArg?.slice(5).split(';').length, target.mods.length);
    // The downloads stayed: every mod folder is in the Workshop folder now.
    const workshop = path.join(world.env.HOME, '.local/share/Steam/steamapps/workshop/content/221100');
    for (const mod of toDownload) {
      assert.ok(fs.existsSync(path.join(workshop, String(mod.workshopId))), `mod ${mod.workshopId} downloaded`);
    }
  });

  await step(program, 'ending the game', async () => {
    await sleep(6000); // past level 2 with the 7,195 s already played
    await world.command('stop-game');
    await waitFor(
      'the session saved as ended',
      () => {
        const saved = JSON.parse(fs.readFileSync(path.join(world.dataDir, 'state.json'), 'utf8'));
        const sessions = Array.isArray(saved) ? saved[1] : saved.sessions;
        const last = sessions.at(-1);
        return (last.serverId ?? last[0]) === target.id && (last.endedAt ?? last[3]) !== null;
      },
      { timeoutMs: 20000 },
    );
    await waitFor('level 2 in the badge', async () => /Level\s*2\b/.test(await textOf(session, '.levelbadge__level')), {
      timeoutMs: 15000,
    });
  });

  await step(program, 'the game closed: the drawer says so', async () => {
    await waitFor('the drawer to say the game closed', async () => (await session.findAll('.drawer .drawer__closed')).length === 1, {
      timeoutMs: 10000,
    });
    assert.equal(await wordsOf(session, '.drawer .drawer__closed'), 'DayZ has closed. Your time on this server is counted in Stats.');
    assert.doesNotMatch(await shownText(session), /DayZ is running/);
    assert.equal(await wordsOf(session, '.drawer .btn--cta'), 'Join again');
    await shots.take(session, 'game-closed');
    assert.deepEqual(await axeViolations(session), []);
  });

  await step(program, 'reading the stats', async () => {
    await openScreen(session, 'Stats');
    await waitFor('the joined server in the stats', async () => (await textOf(session, shownScreen)).includes(target.name), {
      timeoutMs: 10000,
    });
    // The banner over every screen said only that the game runs: it went with the game.
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.doesNotMatch(await shownText(session), /DayZ is running/);
    await shots.take(session, 'stats');
  });
});

test('a join link from a second launch opens the drawer of its server', async (t) => {
  const world = await openWorld(t, { servers: 120 });
  const shots = new Shots('deep-link');
  const servers = await servedList(world);
  const target = servers[servers.length - 1];
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  await shots.take(session, 'list');

  await step(program, 'handing over a link from a second launch', async () => {
    const second = spawn(world.program, [`skelvane-preview://join/${target.id}`], {
      env: { ...process.env, ...world.env, DISPLAY: xvfb.display, GDK_BACKEND: 'x11', DBUS_SESSION_BUS_ADDRESS: 'disabled:', NO_AT_BRIDGE: '1' },
      stdio: 'ignore',
    });
    const [code] = await Promise.race([
      once(second, 'exit'),
      sleep(15000).then(() => {
        second.kill('SIGKILL');
        return [null];
      }),
    ]);
    assert.equal(code, 0, 'the second launch hands over and ends');
    await waitFor('the drawer of the linked server', async () => (await textOf(session, '.drawer__sub .mono')) === target.id, {
      timeoutMs: 10000,
    });
    assert.ok((await textOf(session, '#drawer-title')).includes(target.name));
    await shots.take(session, 'drawer-from-link');
  });
});

test('settings are saved and survive a restart', async (t) => {
  const world = await openWorld(t, { servers: 60 });
  const shots = new Shots('settings-restart');
  const nameField = 'input[placeholder="Use DayZ\'s own profile name"]';
  const argsField = 'input[placeholder="-cpuCount=8 -exThreads=7"]';

  let program = await openProgram(t, world, shots);
  await step(program, 'saving two settings', async () => {
    await openScreen(program.session, 'Settings');
    const name = await typeInto(program.session, nameField, 'Bandit Ivan');
    await typeInto(program.session, argsField, '-cpuCount=4');
    // Leaving the first field saved it; leaving the second one saves it too.
    await name.click();
    await waitFor(
      'settings.json with both',
      () => {
        const saved = JSON.parse(fs.readFileSync(path.join(world.dataDir, 'settings.json'), 'utf8'));
        return saved.profileName === 'Bandit Ivan' && saved.extraLaunchArgs === '-cpuCount=4';
      },
      { timeoutMs: 10000 },
    );
    await shots.take(program.session, 'saved');
  });
  await program.stop();

  program = await openProgram(t, world, shots, 'program-restarted');
  await step(program, 'reading them after the restart', async () => {
    await openScreen(program.session, 'Settings');
    await waitFor('the saved name', async () => (await (await program.session.find(nameField)).property('value')) === 'Bandit Ivan');
    assert.equal(await (await program.session.find(argsField)).property('value'), '-cpuCount=4');
    await shots.take(program.session, 'after-restart');
  });
});

test('a failed refresh is shown and a retry brings the list back', async (t) => {
  const world = await openWorld(t, { servers: 80 });
  const shots = new Shots('refresh-failure');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);

  await step(program, 'failing a refresh', async () => {
    await world.command('fail-refresh 1');
    await (await session.find('.refresh__btn')).click();
    const problem = await waitFor('the refresh problem', async () => {
      const shown = await session.findAll('.refresh__problem');
      return shown.length === 1 ? shown[0] : null;
    });
    // Said in words; the service's status only behind Details.
    const words = await problem.property('textContent');
    assert.match(words, /^Could not update the list: the list service answered with an error\./);
    assert.match(await textOf(session, '.refresh__age'), /^Last good list, made /);
    // The list from before stays.
    assert.ok((await visibleRowNames(session)).length > 0);
    await shots.take(session, 'refresh-failed');
  });

  await step(program, 'retrying', async () => {
    await (await session.find('.refresh__btn')).click();
    await waitFor('the problem gone', async () => (await session.findAll('.refresh__problem')).length === 0);
    await waitFor('the toast', async () => (await textOf(session, 'body')).includes('Server list is up to date'));
    await shots.take(session, 'refresh-retried');
  });
});

// --- the window a player meets ---

const tabKey = '\uE004';
const enterKey = '\uE007';
const pageDownKey = '\uE00F';

async function documentOffset(session) {
  return session.execute(`
    const root = document.scrollingElement;
    return [root.scrollTop, root.scrollLeft, document.querySelector('.app').getBoundingClientRect().top];`);
}

// Rows wholly inside both the grid's body and the window.
async function rowsInView(session) {
  return session.execute(`
    const body = document.querySelector('.grid__body').getBoundingClientRect();
    const bottom = Math.min(body.bottom, window.innerHeight);
    return [...document.querySelectorAll('.grid__canvas .grid__row')].filter((row) => {
      const box = row.getBoundingClientRect();
      return box.top >= body.top - 0.5 && box.bottom <= bottom + 0.5;
    }).length;`);
}

// The page takes an operation's status the way the back end sends it, through the bridge's event
// entry; the layout is what is measured, whichever operation it is.
async function sendOperation(session, status) {
  await session.execute('window.__skelvane_ipc.emit("operation-status", arguments[0]);', [JSON.stringify(status)]);
}

// Empties a field the way typing does (WebDriver's clear leaves the page's own state as it was),
// then types the text.
async function replaceText(session, selector, text) {
  const input = await waitFor(selector, () => session.find(selector));
  await input.click();
  await session.execute(
    `const field = arguments[0];
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '');
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    [input],
  );
  await input.type(text);
  return input;
}

// The list keeps its scroll position while another screen is shown: the row is brought into view
// from the top first.
async function openDrawerAt(session, index) {
  await session.execute('document.querySelector(".grid__body").scrollTop = 0;');
  const row = await waitFor(`the row ${index}`, () => session.find(`#srow-${index}`).catch(() => null));
  await row.click();
  await waitFor('the drawer with a live answer', async () => (await session.findAll('.drawer .livebar--ok')).length === 1, {
    timeoutMs: 15000,
  });
}

async function chooseSkin(session, skin) {
  await openScreen(session, 'Settings');
  await waitFor('the skin chooser', async () => (await session.findAll(`input[name="skin"][value="${skin}"]`)).length === 1);
  await session.execute(`document.querySelector('input[name="skin"][value="${skin}"]').closest('label').click();`);
  await waitFor(`the ${skin} skin`, async () => (await session.execute('return document.documentElement.dataset.themeSkin;')) === skin);
}

async function resize(session, width, height) {
  await session.setWindowRect({ width, height });
  await waitFor(`a ${width}x${height} page`, async () => {
    const [w, h] = await session.execute('return [window.innerWidth, window.innerHeight];');
    return w === width && h === height;
  });
}

const screenReady = {
  Servers: '.drawer .livebar--ok',
  Mods: '.mods-screen',
  Stats: `${shownScreen} .screen__title`,
  Settings: '#game',
};

test('the window holds still, the list keeps its rows beside the drawer, toasts stay off Join, and every screen passes the accessibility checker in every skin', async (t) => {
  const world = await openWorld(t, { servers: 200 });
  const shots = new Shots('layout');
  // 21 hours already played: every skin is unlocked, and both unlocks arrive in one toast.
  const now = Math.floor(Date.now() / 1000);
  fs.mkdirSync(world.dataDir, { recursive: true });
  fs.writeFileSync(
    path.join(world.dataDir, 'state.json'),
    JSON.stringify({
      favorites: [],
      sessions: [{ serverId: '127.0.0.9:2302', serverName: 'Last week', startedAt: now - 200000, endedAt: now - 200000 + 75600, gameSeen: true }],
    }),
  );
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  const servers = await servedList(world);

  await step(program, 'keeping toasts off the drawer', async () => {
    const toast = await waitFor('the unlock toast', async () => (await session.findAll('.toast')).length === 1);
    assert.ok(toast);
    assert.equal((await session.findAll('.toast .toast__title')).length, 2, 'both unlocks share one toast');
    await openDrawerAt(session, 2);
    await (await session.find('.refresh__btn')).click();
    await waitFor('the status toast', async () => (await session.findAll('.itoast--ok')).length === 1);
    for (const [width, height] of [[1280, 800], [1000, 640]]) {
      await resize(session, width, height);
      const covered = await session.execute(`
        const problems = [];
        for (const selector of ['.drawer .btn--cta', '.drawer__actions .icon-btn', '.drawer__actions .btn--grow']) {
          const element = document.querySelector(selector);
          const box = element.getBoundingClientRect();
          for (const [x, y] of [[box.left + 3, box.top + 3], [box.right - 3, box.top + 3], [box.left + 3, box.bottom - 3],
                                [box.right - 3, box.bottom - 3], [box.left + box.width / 2, box.top + box.height / 2]]) {
            const hit = document.elementFromPoint(x, y);
            if (!hit || !element.contains(hit)) problems.push(selector + ' at ' + x + ',' + y + ': ' + (hit ? hit.className : 'nothing'));
          }
        }
        return problems;`);
      assert.deepEqual(covered, [], `at ${width}x${height}`);
      await shots.take(session, `toasts-${width}x${height}`);
    }
    for (const close of await session.findAll('.toast [aria-label="Dismiss"]')) await close.click();
  });

  await step(program, 'opening the copied join link in a second launch', async () => {
    const target = servers[servers.length - 1];
    const link = await session.execute(`
      return document.querySelector('.drawer__actions .btn--grow').getAttribute('title').replace(/join\\/.*/, 'join/');`);
    assert.equal(link, 'skelvane-preview://join/');
    const second = spawn(world.program, [`${link}${target.id}`], {
      env: { ...process.env, ...world.env, DISPLAY: xvfb.display, GDK_BACKEND: 'x11', DBUS_SESSION_BUS_ADDRESS: 'disabled:', NO_AT_BRIDGE: '1' },
      stdio: 'ignore',
    });
    const [code] = await Promise.race([once(second, 'exit'), sleep(15000).then(() => [null])]);
    if (code === null) second.kill('SIGKILL');
    assert.equal(code, 0, 'the second launch hands the link over');
    await waitFor('the linked server in the drawer', async () => (await textOf(session, '.drawer__sub .mono')) === target.id, {
      timeoutMs: 10000,
    });
  });

  await step(program, 'tabbing through every screen and following every section link', async () => {
    for (const screen of ['Servers', 'Mods', 'Stats', 'Settings']) {
      await openScreen(session, screen);
      await waitFor(`the ${screen} screen`, async () => (await session.findAll(screenReady[screen])).length > 0);
      await session.execute('document.querySelector(".skip-link").focus();');
      for (let presses = 1; presses <= 250; presses += 1) {
        await session.pressKey(tabKey);
        const [top, left, app, back] = await session.execute(`
          const root = document.scrollingElement;
          return [root.scrollTop, root.scrollLeft, document.querySelector('.app').getBoundingClientRect().top,
                  document.activeElement.classList.contains('skip-link')];`);
        assert.deepEqual([top, left, app], [0, 0, 0], `after ${presses} Tab presses on ${screen}`);
        if (back) break;
      }
    }
    const links = await session.findAll('.secnav__link');
    assert.equal(links.length, 7);
    for (const link of links) {
      await link.click();
      await sleep(400);
      assert.deepEqual(await documentOffset(session), [0, 0, 0], `after the link ${await link.property('textContent')}`);
    }
  });

  await step(program, 'sorting by keyboard', async () => {
    await openScreen(session, 'Servers');
    await waitForRows(session);
    await (await session.find('.search__input')).click();
    const expected = [
      ['Name', 'ascending'],
      ['Map', 'ascending'],
      ['Players', 'descending'],
      ['Mods', 'ascending'],
    ];
    for (const [label, order] of expected) {
      for (let presses = 0; presses < 30; presses += 1) {
        await session.pressKey(tabKey);
        const name = await session.execute(
          'const a = document.activeElement; return a.classList.contains("sort-btn") ? a.textContent : null;',
        );
        if (name?.startsWith(label)) break;
      }
      const ring = await session.execute(`
        const a = document.activeElement, style = getComputedStyle(a);
        return a.classList.contains('sort-btn') && (style.outlineStyle !== 'none' || style.boxShadow !== 'none');`);
      assert.ok(ring, `${label} has the focus, with a visible ring`);
      await session.pressKey(label === 'Map' || label === 'Mods' ? ' ' : enterKey);
      await waitFor(`${label} sorted ${order}`, async () =>
        (await session.execute(
          `return [...document.querySelectorAll('.grid__head [role="columnheader"]')]
             .find((h) => h.textContent.startsWith(arguments[0]))?.getAttribute('aria-sort');`,
          [label],
        )) === order,
      );
    }
    await waitFor('the rows by missing mods', async () => (await statusbarText(session)).includes(String(servers.length)));
  });

  await step(program, 'the in-game name as the back end keeps it', async () => {
    await openScreen(session, 'Settings');
    const nameField = 'input[placeholder="Use DayZ\'s own profile name"]';
    const settingsFile = path.join(world.dataDir, 'settings.json');
    const saved = () => {
      try {
        return JSON.parse(fs.readFileSync(settingsFile, 'utf8')).profileName ?? '';
      } catch {
        return '';
      }
    };
    for (const [text, error] of [
      ['Bob "the" Bandit', 'double quotes'],
      ['x'.repeat(33), 'at most 32 characters'],
    ]) {
      const input = await replaceText(session, nameField, text);
      await input.type(enterKey);
      await waitFor(`the refusal of ${text}`, async () => (await textOf(session, '.sfield__error')).includes(error));
    }
    assert.equal(saved(), '', 'nothing refused was saved');
    // 32 characters of three scripts: kept exactly as typed.
    const name = 'Иван Гром 山田太郎 '.padEnd(32, 'z');
    const input = await replaceText(session, nameField, name);
    await input.type(enterKey);
    await waitFor('the name saved', () => saved() === name, { timeoutMs: 10000 });
    await waitFor('the Saved mark', async () => (await session.findAll('.sfield__saved')).length === 1);
    await shots.take(session, 'name-saved');
  });

  const mb = 1024 * 1024;
  const update = {
    operationId: '9001', kind: 'update', serverId: null, workshopIds: ['11', '12', '13'], state: 'running', stage: 'downloading',
    message: 'Downloading Workshop mods', cancellable: true, error: null,
    progress: [
      { workshopId: '11', bytesDone: 40 * mb, bytesTotal: 40 * mb },
      { workshopId: '12', bytesDone: 10 * mb, bytesTotal: 98 * mb },
      { workshopId: '13', bytesDone: 0, bytesTotal: 0 },
    ],
  };
  for (const skin of ['field', 'clean', 'cinematic']) {
    await step(program, `checking every screen in ${skin}`, async () => {
      await chooseSkin(session, skin);
      for (const [width, height, least] of [[1280, 800, 12], [1000, 640, 8]]) {
        await resize(session, width, height);
        await openScreen(session, 'Servers');
        await waitForRows(session);
        await openDrawerAt(session, 2);
        const openId = await textOf(session, '.drawer__sub .mono');
        for (const status of [update, { ...update, operationId: '9002', kind: 'join', serverId: openId, workshopIds: [], message: 'Downloading mods' }]) {
          await sendOperation(session, status);
          await sleep(200);
          const rows = await rowsInView(session);
          assert.ok(rows >= least, `${rows} rows in view at ${width}x${height} in ${skin} during ${status.kind}`);
          await shots.take(session, `${skin}-${width}x${height}-servers-${status.kind}`);
        }
        await sendOperation(session, null);
        for (const screen of ['Mods', 'Stats', 'Settings']) {
          await openScreen(session, screen);
          await waitFor(`the ${screen} screen`, async () => (await session.findAll(screenReady[screen])).length > 0);
          await sleep(300);
          // A screen scrolls up and down only: Settings was once 28 px wider than its view.
          const sideways = await session.execute(
            'const screen = document.querySelector(".screen--padded"); return screen.scrollWidth - screen.clientWidth;',
          );
          assert.equal(sideways, 0, `${screen} scrolls sideways at ${width}x${height} in ${skin}`);
          await shots.take(session, `${skin}-${width}x${height}-${screen.toLowerCase()}`);
        }
      }
      for (const screen of ['Servers', 'Mods', 'Stats', 'Settings']) {
        await openScreen(session, screen);
        if (screen === 'Servers') {
          await waitForRows(session);
          await openDrawerAt(session, 2);
        }
        await waitFor(`the ${screen} screen`, async () => (await session.findAll(screenReady[screen])).length > 0);
        await sleep(400);
        assert.deepEqual(await axeViolations(session), [], `${screen} in ${skin}`);
      }
    });
  }
});

// --- a machine that is not perfect: each failure is said in a player's words, nothing is green ---

// The visible words of an element, its spacing folded.
async function wordsOf(session, selector) {
  return (await textOf(session, selector)).replace(/\s+/g, ' ').trim();
}

// Nothing on the page says "ready" or "found" in green for what is not there: the Steam helper's
// line, the DayZ folder's badge, and, when the list is not loaded, the status light.
async function greenReady(session, { list = true, dayz = true } = {}) {
  return session.execute(
    `const [list, dayz] = arguments;
     const found = [];
     const led = document.querySelector('.statusbar__led');
     if (!list && led && !/is-(error|warn|busy)/.test(led.className)) found.push('status light: ' + led.className);
     for (const green of document.querySelectorAll(dayz ? '.helper--ok' : '.helper--ok, .sbadge--ok')) found.push(green.textContent);
     return found;`,
    [list, dayz],
  );
}

// What the page shows, as a player reads it (closed disclosures hold text that is not shown).
async function shownText(session) {
  return session.execute('return document.body.innerText.replace(/\\s+/g, " ");');
}

// The shown words of an element, its spacing folded.
async function shownWordsOf(session, selector) {
  return session.execute('return document.querySelector(arguments[0]).innerText.replace(/\\s+/g, " ").trim();', [selector]);
}

async function openDetails(session, scope) {
  const summary = await session.find(`${scope} summary`);
  await session.execute('arguments[0].scrollIntoView({ block: "center" });', [summary]);
  await summary.click();
  return wordsOf(session, `${scope} .disclosure__body`);
}

// Settings asked again until the helper line shows what `pattern` says (the start-up check of the
// installed mods runs the helper in the background).
async function helperLineMatching(session, pattern) {
  return waitFor(
    `the helper line to read ${pattern}`,
    async () => {
      await openScreen(session, 'Servers');
      await openScreen(session, 'Settings');
      await waitFor('the Steam section', async () => (await session.findAll('#steam .helper')).length === 1);
      const words = await wordsOf(session, '#steam .helper');
      return pattern.test(words) ? words : null;
    },
    { timeoutMs: 30000, intervalMs: 500 },
  );
}

test('the list service is down on a first start: the grid says why, offers Retry, and the light is not green', async (t) => {
  const world = await openWorld(t, { servers: 40, listService: 'down' });
  const shots = new Shots('failure-list-service-down');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await step(program, 'reading the failure', async () => {
    await waitFor('the failure in the grid', async () => (await session.findAll('.grid__failure')).length === 1, {
      timeoutMs: 30000,
    });
    assert.equal(await wordsOf(session, '.grid__failure .empty__title'), 'The server list could not be loaded');
    assert.equal(
      await wordsOf(session, '.grid__failure .empty__text'),
      'The list service could not be reached. Check your internet connection, then retry.',
    );
    assert.equal(await wordsOf(session, '.statusbar__item'), 'Server list not loaded');
    assert.match(await session.execute('return document.querySelector(".statusbar__led").className;'), /is-error/);
    assert.deepEqual(await greenReady(session, { list: false }), []);
    assert.doesNotMatch(await shownText(session), /empty right now|0 servers|Could not reach server list/);
    await shots.take(session, 'grid-failure');
    assert.match(await openDetails(session, '.grid__failure'), /^Could not reach server list: /);
    await shots.take(session, 'grid-failure-details');
  });
  await step(program, 'retrying, still down', async () => {
    await (await session.find('.grid__failure .btn')).click();
    await waitFor('the failure again', async () => (await session.findAll('.grid__failure .empty__title')).length === 1, {
      timeoutMs: 30000,
    });
    assert.deepEqual(await greenReady(session, { list: false }), []);
  });
});

// Steam or DayZ missing: the servers screen says so once, the drawer's Join explains and starts
// nothing, Settings and the Mods screen say why, and nothing is green that is not so.
const missingGame = [
  {
    name: 'without Steam',
    machine: 'no-steam',
    dir: 'failure-no-steam',
    notice: 'Steam is not installed on this computer.',
    pointer: 'Steam is not installed. See above the list.',
    join: 'Install Steam to join',
    settings: ['Steam is not installed on this computer.', 'Steam helper waiting for Steam.', 'Steam was not found on this computer'],
    mods: 'Steam is not installed, so there are no Workshop mods to show.',
  },
  {
    name: 'without DayZ',
    machine: 'no-dayz',
    dir: 'failure-no-dayz',
    notice: 'DayZ was not found in your Steam libraries.',
    pointer: 'DayZ was not found. See above the list.',
    join: 'Install DayZ to join',
    settings: ['Not detected', 'DayZ was not found in your Steam libraries.', 'Steam helper installed.'],
    mods: 'DayZ was not found, so Skelvane cannot look for its Workshop mods.',
  },
];
for (const c of missingGame) {
  test(`${c.name}: the servers screen says so once, Join explains before anything starts, Settings and Mods say why`, async (t) => {
    const world = await openWorld(t, { servers: 40, machine: c.machine });
    const shots = new Shots(c.dir);
    const program = await openProgram(t, world, shots);
    const { session } = program;
    await waitForRows(session);
    await step(program, 'the notice and the drawer', async () => {
      await waitFor('the notice', async () => (await session.findAll('.servers__notice')).length === 1);
      assert.match(await wordsOf(session, '.servers__notice'), new RegExp(`^${c.notice}`));
      await (await session.find('#srow-0')).click();
      await waitFor('the drawer explains', async () => (await session.findAll('.drawer__setup')).length === 1, {
        timeoutMs: 15000,
      });
      assert.equal(await wordsOf(session, '.drawer .btn--cta'), c.join);
      assert.equal(await (await session.find('.drawer .btn--cta')).property('disabled'), true);
      assert.equal(await wordsOf(session, '.drawer__setup'), c.pointer);
      assert.deepEqual(await greenReady(session, { dayz: false }), []);
      await shots.take(session, 'servers-drawer');
    });
    await step(program, 'Settings', async () => {
      await openScreen(session, 'Settings');
      await waitFor('the Steam section', async () => (await session.findAll('#steam .helper')).length === 1);
      const words = `${await wordsOf(session, '#game')} ${await wordsOf(session, '#steam')}`;
      for (const expected of c.settings) assert.ok(words.includes(expected), `Settings says "${expected}": ${words}`);
      assert.doesNotMatch(words, /Steam helper ready|C:\\/);
      assert.deepEqual(await greenReady(session, { dayz: false }), []);
      await shots.take(session, 'settings');
    });
    await step(program, 'Mods', async () => {
      await openScreen(session, 'Mods');
      await waitFor('the empty library', async () => (await session.findAll('.table__empty')).length === 1);
      assert.match(await wordsOf(session, '.table__empty'), new RegExp(`^${c.mods}`));
      await shots.take(session, 'mods');
    });
  });
}

test('a Steam helper that cannot start: Settings says what to do, a join says it in words, never "ready"', async (t) => {
  const world = await openWorld(t, { servers: 60, machine: 'broken-helper' });
  const shots = new Shots('failure-helper');
  const servers = await servedList(world);
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  await step(program, 'Settings after the start-up check of the mods', async () => {
    const words = await helperLineMatching(session, /could not start/);
    assert.match(words, /^The Steam helper could not start\. Make sure Steam is running and signed in\./);
    assert.match(words, /libsteam_api\.so from the Steamworks SDK/);
    assert.deepEqual(await greenReady(session), []);
    await shots.take(session, 'settings-helper');
    const detail = await openDetails(session, '#steam .helper');
    assert.match(detail, /\(unknown\)$/);
    await shots.take(session, 'settings-helper-details');
  });
  await step(program, 'a join that needs the helper', async () => {
    const target = servers.find((server) => !server.password && server.mods.length > 0);
    await openScreen(session, 'Servers');
    await showOnly(session, target);
    await (await session.find('.grid__canvas .grid__row')).click();
    await waitFor('a live answer', async () => (await session.findAll('.drawer .livebar--ok')).length === 1, { timeoutMs: 15000 });
    await waitFor('the join button', async () => !(await (await session.find('.drawer .btn--cta')).property('disabled')));
    await (await session.find('.drawer .btn--cta')).click();
    await waitFor('the join to fail', async () => (await session.findAll('.drawer .notice--error')).length === 1, { timeoutMs: 60000 });
    const words = await wordsOf(session, '.drawer .notice--error p');
    assert.match(words, /^Could not join\. The Steam helper could not start\./);
    assert.doesNotMatch(words, /ELF|dlopen|libsteam_api\.so:|Helper exited/);
    await shots.take(session, 'join-failed');
  });
});

test('at the narrowest window with the drawer open, the open server keeps its whole name and a join keeps Cancel in view', async (t) => {
  const world = await openWorld(t, { servers: 120 });
  const shots = new Shots('narrow-window');
  const installed = new Set(world.installedMods);
  const servers = await servedList(world);
  // A long name (the list's names run past the 32 characters a player sees most), of a server that
  // needs downloads.
  const target = servers
    .filter((server) => !server.password && [...server.name].length <= 40 && server.mods.length <= 20)
    .filter((server) => server.mods.some((mod) => !installed.has(String(mod.workshopId))))
    .sort((a, b) => [...b.name].length - [...a.name].length)[0];
  assert.ok(target, 'the demo world has a server to join');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  await resize(session, 1000, 640);
  await step(program, 'the whole name beside the drawer', async () => {
    await showOnly(session, target);
    await (await session.find('.grid__canvas .grid__row')).click();
    await waitFor('a live answer', async () => (await session.findAll('.drawer .livebar--ok')).length === 1, { timeoutMs: 15000 });
    const name = await session.execute(`
      const text = document.querySelector('.grid__row.is-selected .c-name__text');
      const range = document.createRange();
      range.selectNodeContents(text);
      const drawer = document.querySelector('.drawer').getBoundingClientRect();
      return { text: text.textContent, cut: text.scrollWidth > text.clientWidth, right: range.getBoundingClientRect().right, drawerLeft: drawer.left };`);
    assert.equal(name.text, target.name);
    assert.equal(name.cut, false, `${target.name} is not cut`);
    assert.ok(name.right < name.drawerLeft, `${target.name} ends at ${name.right}, the drawer begins at ${name.drawerLeft}`);
    // The list reaches under the drawer without making its column scroll sideways.
    const overflow = await session.execute(`
      const main = document.querySelector('.servers__main');
      const wide = [...main.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > main.getBoundingClientRect().right + 0.5)
        .map((e) => e.className + ' ' + e.getBoundingClientRect().right);
      return { scroll: main.scrollWidth, client: main.clientWidth, wide: wide.slice(0, 5) };`);
    assert.ok(overflow.scroll <= overflow.client, JSON.stringify(overflow));
    await shots.take(session, 'drawer-1000x640');
  });
  await step(program, 'Cancel during a join', async () => {
    await waitFor('the join button', async () => !(await (await session.find('.drawer .btn--cta')).property('disabled')));
    await (await session.find('.drawer .btn--cta')).click();
    const cancel = await waitFor('Cancel beside the join button', async () => {
      const found = await session.findAll('.drawer__joinrow .drawer__cancel');
      return found.length === 1 ? found[0] : null;
    }, { timeoutMs: 30000 });
    const place = await session.execute(`
      const button = document.querySelector('.drawer__joinrow .drawer__cancel');
      const box = button.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return { bottom: box.bottom, right: box.right, height: window.innerHeight, width: window.innerWidth, hit: button.contains(hit) };`);
    assert.ok(place.bottom <= place.height && place.right <= place.width, JSON.stringify(place));
    assert.equal(place.hit, true);
    await shots.take(session, 'join-cancel-1000x640');
    await cancel.click();
    await waitFor('the join cancelled', async () => (await session.findAll('.drawer .notice--error')).length === 1, { timeoutMs: 30000 });
    assert.match(await wordsOf(session, '.drawer .notice--error p'), /^Could not join\. Preparation cancelled\./);
  });
});

// --- what is true on this machine, said once and the same everywhere ---

test('opening the program while DayZ runs: nothing red, no "Close DayZ", the installed mods listed', async (t) => {
  const world = await openWorld(t, { servers: 60, game: 'running' });
  const shots = new Shots('game-running-at-start');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  await step(program, 'the mods listed without a check nobody asked for', async () => {
    await openScreen(session, 'Mods');
    const listed = () =>
      session.execute('return [...document.querySelectorAll(".table tbody tr")].filter((row) => !row.querySelector(".table__empty")).length;');
    await waitFor('the installed mods', async () => (await listed()) === world.installedMods.length, { timeoutMs: 20000 });
    // Long enough for the start-up check to have ended, had it run.
    await sleep(1500);
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.doesNotMatch(await shownText(session), /Close DayZ|Installed mods checked/);
    assert.match(program.log(), /start-up mod check put off: DayZ is running/);
    await shots.take(session, 'mods');
    assert.deepEqual(await axeViolations(session), []);
  });
  await step(program, 'the servers screen', async () => {
    await openScreen(session, 'Servers');
    await waitForRows(session);
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    await shots.take(session, 'servers');
    assert.deepEqual(await axeViolations(session), []);
  });
});

// Verify and Repair need Steam: without it they are not offered as if they could work.
test('without Steam, the Mods screen offers Verify and Repair only with the reason they cannot run', async (t) => {
  const world = await openWorld(t, { servers: 40, machine: 'no-steam' });
  const shots = new Shots('failure-no-steam-mod-actions');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  await step(program, 'the Mods screen', async () => {
    await openScreen(session, 'Mods');
    await waitFor('the empty library', async () => (await session.findAll('.table__empty')).length === 1);
    // Until the settings' answer is in, the page offers both and leaves the refusal to the back end:
    // the answer tells it that Steam is missing.
    await waitFor('Verify and Repair held back, each with the reason', async () => {
      const actions = await session.execute(`
        return [...document.querySelectorAll('.screen button')]
          .filter((b) => /Verify|Repair/.test(b.textContent))
          .map((b) => {
            const described = (b.getAttribute('aria-describedby') ?? '').split(/\\s+/).filter(Boolean)
              .map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
            return { label: b.textContent.trim(), disabled: b.disabled, reason: (described + ' ' + (b.title ?? '')).trim() };
          });`);
      if (actions.length !== 2 || !actions.every((action) => action.disabled && /Steam/.test(action.reason))) {
        throw new Error(JSON.stringify(actions));
      }
      return actions;
    });
    await shots.take(session, 'mods');
    assert.deepEqual(await axeViolations(session), []);
  });
});

test('without Steam’s library beside the helper: one set of words, said once above the list, in Settings and at a join, which explains before it starts', async (t) => {
  const world = await openWorld(t, { servers: 60, machine: 'no-library' });
  const shots = new Shots('failure-no-steam-library');
  const servers = await servedList(world);
  const program = await openProgram(t, world, shots);
  const { session } = program;
  const title = 'Skelvane’s Steam helper cannot start: Steam’s library is missing.';
  const todo = /^Put libsteam_api\.so from the Steamworks SDK \(redistributable_bin\/linux64\) into Skelvane’s program folder, then try again\./;
  await waitForRows(session);
  await step(program, 'the start-up check’s failure, said once above the list', async () => {
    // The check of the installed mods at start ran the helper, which could not start.
    await waitFor('the start-up check to end', () => /start-up mod check: /.test(program.log()), { timeoutMs: 30000 });
    await waitFor('the notice', async () => (await session.findAll('.servers__notice')).length === 1);
    // As shown: in a wide column what to do follows in the notice itself.
    const notice = await shownWordsOf(session, '.servers__notice');
    assert.ok(notice.startsWith(`${title} `), notice);
    assert.match(notice.slice(title.length + 1), todo);
    // The notice says it; no banner says it again.
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.equal((await shownText(session)).split(title).length - 1, 1);
    assert.doesNotMatch(await shownText(session), /Make sure Steam is running|varrow/);
    await shots.take(session, 'notice');
    assert.deepEqual(await axeViolations(session), []);
  });
  await step(program, 'a join of a server that needs mods', async () => {
    const target = servers.find((server) => !server.password && server.mods.length > 0);
    await showOnly(session, target);
    await (await session.find('.grid__canvas .grid__row')).click();
    await waitFor('the drawer explains', async () => (await session.findAll('.drawer__setup')).length === 1, { timeoutMs: 15000 });
    assert.equal(await wordsOf(session, '.drawer .btn--cta'), 'Add Steam’s library to join');
    assert.equal(await (await session.find('.drawer .btn--cta')).property('disabled'), true);
    // It points to the notice above the list, which says it whole.
    assert.equal(await wordsOf(session, '.drawer__setup'), 'Steam’s library is missing. See above the list.');
    await shots.take(session, 'join-explains');
    assert.deepEqual(await axeViolations(session), []);
  });
  await step(program, 'Settings', async () => {
    await (await session.find('.servers__notice .btn')).click();
    await waitFor('the Steam section', async () => (await session.findAll('#steam .helper')).length === 1);
    const words = await wordsOf(session, '#steam .helper');
    assert.ok(words.startsWith(title), words);
    assert.match(words.slice(title.length).trim(), todo);
    assert.match(await openDetails(session, '#steam .helper'), /^Not found: .*libsteam_api\.so$/);
    assert.deepEqual(await greenReady(session), []);
    await shots.take(session, 'settings');
    assert.deepEqual(await axeViolations(session), []);
  });
});

test('a list address set in Settings that fails: the failure says it may be the cause, and Default brings the list back', async (t) => {
  const world = await openWorld(t, { servers: 60 });
  const shots = new Shots('failure-custom-list-address');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  const urlField = 'input[placeholder="Built-in server list"]';
  const said = 'The address you set in Settings → Server list may be the cause: check it there, or press Default to go back to the built-in list.';
  let failureViolations = { where: null, found: ['not checked'] };
  await waitForRows(session);
  await step(program, 'setting an address that leads nowhere', async () => {
    await openScreen(session, 'Settings');
    // The list's own host on a port nothing listens on.
    const nowhere = new URL(world.snapshotUrl);
    nowhere.port = String(await closedPort());
    const input = await waitFor(urlField, () => session.find(urlField));
    await session.execute('arguments[0].scrollIntoView({ block: "center" });', [input]);
    await input.click();
    await input.type(nowhere.href);
    await input.type(enterKey);
    await waitFor('the address saved', () => {
      try {
        return JSON.parse(fs.readFileSync(path.join(world.dataDir, 'settings.json'), 'utf8')).snapshotUrl === nowhere.href;
      } catch {
        return false;
      }
    }, { timeoutMs: 10000 });
    await shots.take(session, 'settings-custom');
  });
  await step(program, 'the failure on the servers screen', async () => {
    await openScreen(session, 'Servers');
    const where = await waitFor('the failure', async () => {
      for (const selector of ['.grid__failure', '.refresh__problem']) {
        if ((await session.findAll(selector)).length === 1 && (await wordsOf(session, selector)).includes(said)) return selector;
      }
      return null;
    }, { timeoutMs: 30000 });
    assert.doesNotMatch(await shownText(session), /Check your internet connection|Retry in a few minutes/);
    await shots.take(session, 'failure');
    // Judged at the end, so the way back is tried whatever the checker finds.
    failureViolations = { where, found: await axeViolations(session) };
  });
  await step(program, 'Default brings the list back', async () => {
    await openScreen(session, 'Settings');
    const back = await waitFor('Default', async () => {
      for (const button of await session.findAll('#server-list button')) {
        if ((await button.property('textContent')).trim() === 'Default') return button;
      }
      return null;
    });
    await session.execute('arguments[0].scrollIntoView({ block: "center" });', [back]);
    await back.click();
    await openScreen(session, 'Servers');
    await waitForRows(session);
    await waitFor('no failure', async () => !(await shownText(session)).includes(said), { timeoutMs: 30000 });
    await shots.take(session, 'list-back');
  });
  assert.deepEqual(failureViolations.found, [], `axe on the failure in ${failureViolations.where}`);
});

// A free loopback port, closed again: nothing listens there.
async function closedPort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// --- DayZ running: said where the player looks, and gone with the game ---

const gameRefusal = 'Close DayZ before changing mods or starting another game.';

// The one server row the search for `server`'s id leaves, opened in the drawer with its live answer.
async function openDrawerOf(session, server) {
  await showOnly(session, server);
  await (await session.find('.grid__canvas .grid__row')).click();
  await waitFor('a live answer', async () => (await session.findAll('.drawer .livebar--ok')).length === 1, { timeoutMs: 15000 });
  await waitFor('the mod comparison', async () => (await session.findAll('.drawer .difflist:not([aria-label])')).length === 1, {
    timeoutMs: 15000,
  });
}

async function joinButton(session) {
  const button = await session.find('.drawer .btn--cta');
  return { label: (await button.property('textContent')).trim(), disabled: await button.property('disabled') };
}

const modsWaitWords = 'DayZ is running: mods cannot be checked or changed until it has closed.';

// Whether each toolbar button of the Mods screen named in `labels` is disabled, in that order.
async function toolbarButtons(session, ...labels) {
  return session.execute(
    `return arguments[0].map((label) => [...document.querySelectorAll('.toolbar button')]
       .find((button) => button.textContent.trim() === label)?.disabled ?? null);`,
    [labels],
  );
}

// The installed mods' status badges on the Mods screen.
async function modStatuses(session) {
  return session.execute('return [...document.querySelectorAll(".mods-table tbody .t-status")].map((cell) => cell.textContent.trim());');
}

test('DayZ started while the program runs: a join is refused while it runs, the Mods actions wait with the reason, and once it has closed no refusal is left on any screen', async (t) => {
  const world = await openWorld(t, { servers: 60 });
  const shots = new Shots('game-started-while-running');
  const servers = await servedList(world);
  const target = servers.find((server) => !server.password && server.mods.length > 0 && server.mods.length <= 20);
  assert.ok(target, 'the demo world has a modded server');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  await step(program, 'starting DayZ outside the program', () => world.command('start-game'));

  await step(program, 'a join, refused: the drawer says DayZ runs', async () => {
    await openDrawerOf(session, target);
    await waitFor('the join offered', async () => !(await joinButton(session)).disabled);
    await (await session.find('.drawer .btn--cta')).click();
    await waitFor('the drawer to say DayZ runs', async () => (await session.findAll('.drawer__gamerun')).length === 1, {
      timeoutMs: 30000,
    });
    assert.deepEqual(await joinButton(session), { label: 'DayZ is running', disabled: true });
    assert.equal(await wordsOf(session, '.drawer__gamerun'), 'Close DayZ to join this server.');
    // The refusal came before any step: none is shown as waiting, none offered again.
    assert.equal((await session.findAll('.drawer .jsteps')).length, 0);
    assert.equal((await session.findAll('.drawer .notice--error')).length, 0);
    await shots.take(session, 'drawer-while-dayz-runs');
    assert.deepEqual(await axeViolations(session), []);
  });

  // The refused join told the page that DayZ runs: the Mods actions wait, disabled, with the reason
  // beside them, rather than be pressed and refused again.
  await step(program, 'the Mods actions while DayZ runs', async () => {
    await openScreen(session, 'Mods');
    await waitFor('the reason beside the actions', async () => (await session.findAll('#mods-unavailable')).length === 1, {
      timeoutMs: 15000,
    });
    assert.equal(await wordsOf(session, '#mods-unavailable'), modsWaitWords);
    assert.deepEqual(await toolbarButtons(session, 'Verify with Steam', 'Repair my mods'), [true, true]);
    // The refused join's banner says it once; the screen itself refuses nothing, as nothing was pressed.
    assert.doesNotMatch(await shownWordsOf(session, '.mods-screen'), /Close DayZ/);
    await shots.take(session, 'mods-wait-while-dayz-runs');
    assert.deepEqual(await axeViolations(session), []);
  });

  await step(program, 'DayZ closes: the Mods actions come back, no refusal left', async () => {
    await world.command('stop-game');
    await waitFor('the reason gone', async () => (await session.findAll('#mods-unavailable')).length === 0, { timeoutMs: 30000 });
    assert.deepEqual(await toolbarButtons(session, 'Verify with Steam', 'Repair my mods'), [false, false]);
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.doesNotMatch(await shownText(session), /Close DayZ|DayZ is running/);
    await shots.take(session, 'mods-after-game-end');
  });

  await step(program, 'Stats after the game’s end', async () => {
    await openScreen(session, 'Stats');
    await waitFor('the stats', async () => (await session.findAll(`${shownScreen} .screen__title`)).length === 1);
    await sleep(300);
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.doesNotMatch(await shownText(session), /Close DayZ|DayZ is running/);
    await shots.take(session, 'stats-after-game-end');
  });

  await step(program, 'the drawer after the game’s end', async () => {
    await openScreen(session, 'Servers');
    await openDrawerOf(session, target);
    await waitFor('the join offered again', async () => !(await joinButton(session)).disabled);
    assert.notEqual((await joinButton(session)).label, 'DayZ is running');
    assert.equal((await session.findAll('.drawer__gamerun, .drawer .notice--error, .drawer .jsteps')).length, 0);
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.doesNotMatch(await shownText(session), /Close DayZ|DayZ is running/);
    await shots.take(session, 'drawer-after-game-end');
  });
});

test('a world started with DayZ running: the drawer says DayZ is running, and when it stops nothing stale stays', async (t) => {
  const world = await openWorld(t, { servers: 60, game: 'running' });
  const shots = new Shots('game-running-then-stopped');
  const servers = await servedList(world);
  const target = servers.find((server) => !server.password && server.mods.length > 0 && server.mods.length <= 20);
  assert.ok(target, 'the demo world has a modded server');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);

  await step(program, 'the drawer while DayZ runs', async () => {
    await openDrawerOf(session, target);
    await waitFor('the drawer to say DayZ runs', async () => (await session.findAll('.drawer__gamerun')).length === 1, {
      timeoutMs: 15000,
    });
    assert.deepEqual(await joinButton(session), { label: 'DayZ is running', disabled: true });
    await shots.take(session, 'drawer-while-dayz-runs');
    assert.deepEqual(await axeViolations(session), []);
  });

  await step(program, 'the mods listed unconfirmed while DayZ runs', async () => {
    await openScreen(session, 'Mods');
    await waitFor('the installed mods', async () => (await modStatuses(session)).length === world.installedMods.length, {
      timeoutMs: 20000,
    });
    assert.ok((await modStatuses(session)).every((status) => status.startsWith('Unverified')), 'not checked while DayZ runs');
    assert.equal(await wordsOf(session, '#mods-unavailable'), modsWaitWords);
    await shots.take(session, 'mods-unverified-while-dayz-runs');
    await openScreen(session, 'Servers');
    await waitFor('the drawer again', async () => (await session.findAll('.drawer .btn--cta')).length === 1);
  });

  await step(program, 'DayZ stops', async () => {
    await world.command('stop-game');
    // The program follows a game it did not start and tells the page when it has gone.
    await waitFor('the join offered', async () => !(await joinButton(session)).disabled, { timeoutMs: 30000 });
    assert.notEqual((await joinButton(session)).label, 'DayZ is running');
    assert.equal((await session.findAll('.drawer__gamerun')).length, 0);
    assert.doesNotMatch(await shownText(session), /Close DayZ|DayZ is running/);
    await shots.take(session, 'drawer-after-game-end');
  });

  // The start-up check put off while the game ran is run now: the mods are checked with Steam and no
  // longer count as mods to download.
  await step(program, 'the start-up check runs once DayZ has stopped', async () => {
    await waitFor('the check to have run', () => /start-up mod check ran once DayZ had closed/.test(program.log()), {
      timeoutMs: 30000,
    });
    await openScreen(session, 'Mods');
    await waitFor('every installed mod checked', async () => {
      const statuses = await modStatuses(session);
      return statuses.length === world.installedMods.length && statuses.every((status) => !status.startsWith('Unverified'));
    }, { timeoutMs: 20000 });
    assert.equal((await session.findAll('#mods-unavailable')).length, 0);
    await shots.take(session, 'mods-checked-after-game-end');
  });

  await step(program, 'Stats after the game’s end', async () => {
    await openScreen(session, 'Stats');
    await waitFor('the stats', async () => (await session.findAll(`${shownScreen} .screen__title`)).length === 1);
    await sleep(300);
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.doesNotMatch(await shownText(session), /Close DayZ|DayZ is running/);
    await shots.take(session, 'stats-after-game-end');
  });
});

test('in the smallest window without Steam’s library, with the drawer open: the library is said once, the list keeps its 8 rows and the header its last check', async (t) => {
  const world = await openWorld(t, { servers: 60, machine: 'no-library' });
  const shots = new Shots('no-library-1000x640');
  const title = 'Skelvane’s Steam helper cannot start: Steam’s library is missing.';
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  await resize(session, 1000, 640);
  await step(program, 'the servers screen with a modded server in the drawer', async () => {
    await waitFor('the start-up check to end', () => /start-up mod check: /.test(program.log()), { timeoutMs: 30000 });
    // The first row in view whose server needs mods: its drawer points to the notice.
    let opened = false;
    for (let row = 0; row < 8 && !opened; row += 1) {
      const name = await textOf(session, `#srow-${row} .c-name__text`);
      await (await session.find(`#srow-${row}`)).click();
      await waitFor('that server in the drawer', async () => (await textOf(session, '#drawer-title')).includes(name));
      await waitFor('a live answer', async () => (await session.findAll('.drawer .livebar--ok')).length === 1, { timeoutMs: 15000 });
      await sleep(300);
      opened = (await session.findAll('.drawer__setup')).length === 1;
    }
    assert.ok(opened, 'a server that needs mods among the first rows');
    await sleep(300);
    assert.equal((await session.findAll('.operation-banner')).length, 0);
    assert.equal((await shownText(session)).split(title).length - 1, 1, 'said once on the screen');
    assert.equal(await shownWordsOf(session, '.drawer__setup'), 'Steam’s library is missing. See above the list.');
    const rows = await rowsInView(session);
    assert.ok(rows >= 8, `${rows} rows in view`);
    const header = await session.execute(`
      const age = document.querySelector('.refresh__age').getBoundingClientRect();
      const check = [...document.querySelectorAll('.refresh__part')].find((part) => part.textContent.includes('Last check'));
      const box = check.getBoundingClientRect();
      const pointer = document.querySelector('.drawer__setup .setup__text');
      return { shown: box.width > 0 && box.top >= age.top - 0.5 && box.bottom <= age.bottom + 0.5,
               pointerLines: Math.round(pointer.getBoundingClientRect().height / parseFloat(getComputedStyle(pointer).lineHeight)) };`);
    assert.deepEqual(header, { shown: true, pointerLines: 1 });
    await shots.take(session, 'servers-1000x640');
    assert.deepEqual(await axeViolations(session), []);
  });
});

// --- a running operation holds up nothing else ---

// The processes of the Steam helper running from the program's folder.
function helpersRunning(world) {
  const helper = path.join(path.dirname(world.program), 'varrow');
  return processesUnder(path.dirname(world.program)).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === helper;
    } catch {
      return false;
    }
  });
}

// The operation as the back end reports it now.
async function operationNow(session) {
  return session.executeAsync(`const done = arguments[arguments.length - 1];
    window.__SKELVANE__.invoke('get_operation_status', {}).then(done, (failure) => done({ failure }));`);
}

// A download that Steam starts and never finishes, so an operation waits in it until cancelled: an
// update of an installed mod from the Mods screen, and a join of a server with a mod to download.
// Meanwhile a save in Settings is refused in plain words and keeps what was typed; Cancel on the
// banner still ends the download; once it has ended the same text saves.
test('a save in Settings during a download is refused in plain words, keeps what was typed, and the download can still be cancelled', async (t) => {
  const world = await openWorld(t, { servers: 120 });
  const shots = new Shots('settings-during-download');
  const installed = new Set(world.installedMods);
  const servers = await servedList(world);
  const names = new Map();
  for (const server of servers) names.set(server.name, (names.get(server.name) ?? 0) + 1);
  const target = servers.find(
    (server) =>
      !server.password &&
      names.get(server.name) === 1 &&
      server.mods.length <= 20 &&
      server.mods.some((mod) => !installed.has(String(mod.workshopId))),
  );
  assert.ok(target, 'the demo world has a server whose join downloads mods');
  const joinHeld = String(target.mods.find((mod) => !installed.has(String(mod.workshopId))).workshopId);
  const updateHeld = world.installedMods[0];
  const stateFile = world.env.STAND_IN_STEAM_STATE;
  const steamState = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
  const endless = { total: 50_000_000, steps: [[0, 0], [300, 5_000_000]] };
  steamState.items[joinHeld].download = endless;
  // Installed, and out of date (Steam's state flag 8) with its update's download never ending.
  steamState.items[updateHeld].state |= 8;
  steamState.items[updateHeld].download = endless;
  fs.writeFileSync(stateFile, JSON.stringify(steamState));

  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  const settingsFile = path.join(world.dataDir, 'settings.json');
  const savedName = () => {
    try {
      return JSON.parse(fs.readFileSync(settingsFile, 'utf8')).profileName ?? '';
    } catch {
      return '';
    }
  };
  const nameField = 'input[placeholder="Use DayZ\'s own profile name"]';
  const busyWords = 'Another operation is running. Wait for it to finish or cancel it.';
  const downloading = (kind) => async () => {
    const status = await operationNow(session);
    return status?.kind === kind && status.state === 'running' && status.stage === 'downloading';
  };

  const downloads = [
    {
      kind: 'update',
      name: 'an update on the Mods screen',
      start: async () => {
        await openScreen(session, 'Mods');
        const update = await waitFor('Update all (1)', async () => {
          for (const button of await session.findAll('.toolbar button')) {
            if ((await button.property('textContent')).trim() === 'Update all (1)' && (await button.property('disabled')) === false) {
              return button;
            }
          }
          return null;
        }, { timeoutMs: 30000 });
        await update.click();
      },
    },
    {
      kind: 'join',
      name: 'a join',
      start: async () => {
        await openScreen(session, 'Servers');
        await typeInto(session, 'input.search__input', target.name);
        await waitFor('only the target row', async () => {
          const rows = await visibleRowNames(session);
          return rows.length === 1 && rows[0] === target.name;
        });
        await openDrawerAt(session, 0);
        await (await session.find('.drawer__foot .btn--cta')).click();
      },
    },
  ];
  for (const [i, download] of downloads.entries()) {
    const typed = `Busy Bee ${i + 1}`;
    await step(program, `starting ${download.name} whose download does not end`, async () => {
      await download.start();
      await waitFor(`${download.name} downloading`, downloading(download.kind), { timeoutMs: 30000 });
      await shots.take(session, `${download.kind}-downloading`);
    });

    await step(program, `saving a setting during ${download.name}`, async () => {
      await openScreen(session, 'Settings');
      const input = await replaceText(session, nameField, typed);
      await input.type(enterKey);
      await waitFor('the refusal under the field', async () => (await wordsOf(session, '#game .sfield__error')) === busyWords);
      assert.equal(await input.property('value'), typed, 'the text typed stays in the field');
      assert.notEqual(savedName(), typed, 'nothing was saved');
      assert.doesNotMatch(await shownText(session), /operation_busy/);
      assert.ok(await downloading(download.kind)(), 'the download goes on');
      await shots.take(session, `${download.kind}-refused`);
    });

    await step(program, `cancelling ${download.name} from the banner`, async () => {
      const cancel = await waitFor('the banner with Cancel', async () => {
        for (const button of await session.findAll('.operation-banner button')) {
          if ((await button.property('textContent')).trim().startsWith('Cancel')) return button;
        }
        return null;
      });
      await cancel.click();
      await waitFor(`${download.name} cancelled`, async () => (await operationNow(session))?.state === 'cancelled', {
        timeoutMs: 10000,
      });
      await waitFor('no Steam helper left running', () => helpersRunning(world).length === 0, { timeoutMs: 10000 });
      await shots.take(session, `${download.kind}-cancelled`);
    });

    await step(program, `saving the same text once ${download.name} has ended`, async () => {
      const input = await session.find(nameField);
      await input.click();
      await input.type(enterKey);
      await waitFor('the name saved', () => savedName() === typed, { timeoutMs: 10000 });
      await waitFor('the Saved mark', async () => (await session.findAll('#game .sfield__saved')).length === 1);
      assert.equal((await session.findAll('#game .sfield__error')).length, 0);
    });
  }
});

// --- a refusal goes with its cause ---

// A new DayZ folder is refused while DayZ runs, in the back end's words under the field; once the
// game has closed the words go by themselves, the text typed stays, and the same save goes through.
test('a save in Settings while DayZ runs is refused under the field, the refusal goes when the game ends, and the same text then saves', async (t) => {
  const world = await openWorld(t, { servers: 40 });
  const shots = new Shots('settings-while-dayz-runs');
  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  const settingsFile = path.join(world.dataDir, 'settings.json');
  const savedFolder = () => {
    try {
      return JSON.parse(fs.readFileSync(settingsFile, 'utf8')).dayzPath ?? null;
    } catch {
      return null;
    }
  };
  const folderField = '#game input[placeholder$="/steamapps/common/DayZ"]';
  let folder;
  let typed;
  await step(program, 'starting DayZ outside the program', () => world.command('start-game'));

  await step(program, 'saving a DayZ folder while DayZ runs', async () => {
    await openScreen(session, 'Settings');
    await waitFor('the DayZ folder', async () => ((await textOf(session, '#game .sfield__help')) ?? '').includes('Auto-detected'));
    folder = await (await session.find(folderField)).property('value');
    assert.ok(folder.endsWith('/DayZ'), `the detected folder: ${folder}`);
    // The same folder written as a choice of the player's own, so the save names it.
    typed = `${folder}/`;
    const input = await replaceText(session, folderField, typed);
    await input.type(enterKey);
    await waitFor('the refusal under the field', async () => (await session.findAll('#game .sfield__error')).length === 1, {
      timeoutMs: 15000,
    });
    assert.equal(await wordsOf(session, '#game .sfield__error'), gameRefusal);
    assert.equal(await input.property('value'), typed, 'the text typed stays in the field');
    assert.equal(savedFolder(), null, 'nothing was saved');
    assert.equal((await session.findAll('.operation-banner')).length, 0, 'said under the field alone');
    await shots.take(session, 'refused-while-dayz-runs');
    assert.deepEqual(await axeViolations(session), []);
  });

  await step(program, 'DayZ closes: the refusal goes, the text stays', async () => {
    await world.command('stop-game');
    await waitFor('the refusal gone', async () => (await session.findAll('#game .sfield__error')).length === 0, {
      timeoutMs: 30000,
    });
    assert.equal(await (await session.find(folderField)).property('value'), typed);
    assert.doesNotMatch(await shownText(session), /Close DayZ/);
    await shots.take(session, 'refusal-gone-after-game-end');
  });

  await step(program, 'the same text saves', async () => {
    const input = await session.find(folderField);
    await input.click();
    await input.type(enterKey);
    await waitFor('the folder saved', () => savedFolder() === folder, { timeoutMs: 15000 });
    await waitFor('the Saved mark', async () => (await session.findAll('#game .sfield__saved')).length === 1);
    assert.equal((await session.findAll('#game .sfield__error')).length, 0);
    assert.equal(await wordsOf(session, '#game .sbadge--custom'), 'Custom');
    await shots.take(session, 'saved-after-game-end');
  });
});

// --- the drawer's download list, by the keyboard ---

// A join that downloads eight mods shows more of them than its list holds: the list scrolls, the
// keyboard reaches it, and the accessibility checker finds nothing, during the download and after
// it was cancelled (the steps it did not reach say so).
test('a join that downloads 8 mods: its list is reached and scrolled by the keyboard, and axe finds nothing during the download or after its cancel', async (t) => {
  const world = await openWorld(t, { servers: 200 });
  const shots = new Shots('join-8-mods');
  const installed = new Set(world.installedMods);
  const servers = await servedList(world);
  const names = new Map();
  for (const server of servers) names.set(server.name, (names.get(server.name) ?? 0) + 1);
  const missing = (server) => server.mods.filter((mod) => !installed.has(String(mod.workshopId)));
  const target = servers.find(
    (server) => !server.password && names.get(server.name) === 1 && server.mods.length <= 20 && missing(server).length >= 8,
  );
  assert.ok(target, 'the demo world has a server whose join downloads 8 mods or more');
  // Each download moves for a moment, then stands still until the join is cancelled.
  const stateFile = world.env.STAND_IN_STEAM_STATE;
  const steamState = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
  for (const mod of missing(target)) {
    steamState.items[String(mod.workshopId)].download = { total: 40_000_000, steps: [[0, 0], [200, 4_000_000]] };
  }
  fs.writeFileSync(stateFile, JSON.stringify(steamState));

  const program = await openProgram(t, world, shots);
  const { session } = program;
  await waitForRows(session);
  const list = '.drawer .jmods';
  const listState = () =>
    session.execute(`const list = document.querySelector(${JSON.stringify(list)});
      return list && { mods: list.querySelectorAll('.jmod').length, scrolls: list.scrollHeight > list.clientHeight,
        tabIndex: list.tabIndex, scrollTop: list.scrollTop };`);

  await step(program, 'the join downloading its mods', async () => {
    await typeInto(session, 'input.search__input', target.name);
    await waitFor('only the target row', async () => {
      const rows = await visibleRowNames(session);
      return rows.length === 1 && rows[0] === target.name;
    });
    await openDrawerAt(session, 0);
    await (await session.find('.drawer__foot .btn--cta')).click();
    await waitFor('every mod in the download list', async () => (await listState())?.mods >= 8, { timeoutMs: 30000 });
    const state = await listState();
    assert.ok(state.scrolls, 'more mods than the list shows');
    assert.equal(state.tabIndex, 0, 'a stop of the keyboard');
    await shots.take(session, 'downloading');
    assert.deepEqual(await axeViolations(session), []);
  });

  await step(program, 'scrolling the list from the keyboard', async () => {
    await session.execute(`document.querySelector(${JSON.stringify(list)}).scrollTop = 0;`);
    await session.execute(`document.querySelector(${JSON.stringify(list)}).focus();`);
    assert.equal(await session.execute('return document.activeElement?.className;'), 'jmods');
    await (await session.find(list)).type(pageDownKey);
    await waitFor('the list scrolled', async () => (await listState()).scrollTop > 0);
  });

  await step(program, 'cancelling the join', async () => {
    await (await session.find('.drawer .drawer__cancel')).click();
    await waitFor('the join cancelled', async () => (await session.findAll('.drawer .notice--error')).length === 1, {
      timeoutMs: 15000,
    });
    const steps = await session.execute(
      `return [...document.querySelectorAll('.drawer .jstep')].map((step) => step.querySelector('.sr-only').textContent);`,
    );
    assert.deepEqual(steps, [': done', ': failed', ': not started', ': not started']);
    assert.equal((await listState()).tabIndex, 0, 'the list after the cancel is still reached');
    await shots.take(session, 'cancelled');
    assert.deepEqual(await axeViolations(session), []);
  });
});
