// Independent check of the fake A2S server: gamedig and this project's client query the same
// fake serving real DayZ captures, and must see the same info, rules and mod list wherever both
// readers follow the same rules (real lists: chunks first and in order, id-length byte 4,
// dlcMask 0, Source splits keeping the inner header, no bzip2).
//
//   node gamedig_peer.mjs FAKE_SERVER PROBE CAPTURES_DIR
// CAPTURES_DIR holds each server's <address>_info.bin and <address>_rules.bin (the repository's
// tests/fixtures/external/a2s-dayz-captures/fixtures/0). Fails when gamedig cannot be loaded
// (scripts/setup installs it here with npm ci) or a capture is missing: a check that quietly skips in CI checks nothing.
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { isDeepStrictEqual } from 'node:util'
import { loadGameDig, startFakeServer, queryWithGameDig, runProbe } from './peer_common.mjs'

const [fakeServer, probe, captures] = process.argv.slice(2)
const GameDig = await loadGameDig()
if (!GameDig) {
  console.error('gamedig could not be loaded: run scripts/setup, or npm ci in libs/vextral-a2s/bench')
  process.exit(1)
}
if (!captures || !existsSync(captures)) {
  console.error(`captures not found at ${captures}`)
  process.exit(1)
}

const servers = ['172_111_51_213_2302', '172_111_51_213_2402', '172_111_51_218_2302', '172_111_51_218_2402',
  '193_25_252_55_27016', '51_38_89_140_2302']
const variants = [
  { name: 'single datagrams', args: [] },
  { name: 'challenge and split replies', args: ['--challenge', '4BA1D522', '--fragment', '300'] }
]

const failures = []
function expectEqual (what, ours, theirs) {
  if (!isDeepStrictEqual(ours, theirs)) {
    failures.push(`${what}:\n  ours   ${JSON.stringify(ours)}\n  gamedig ${JSON.stringify(theirs)}`)
  }
}

for (const server of servers) {
  for (const variant of variants) {
    const label = `${server} (${variant.name})`
    const fake = await startFakeServer(fakeServer, [
      '--info', join(captures, `${server}_info.bin`),
      '--rules', join(captures, `${server}_rules.bin`),
      ...variant.args
    ])
    try {
      const ours = await runProbe(probe, fake.port)
      if (ours.error) throw new Error(`our client failed: ${ours.error}`)
      const state = await queryWithGameDig(GameDig, fake.port)
      const raw = state.raw

      expectEqual(`${label} info`, {
        name: ours.info.name, map: ours.info.map, players: ours.info.players, maxPlayers: ours.info.maxPlayers,
        visibility: ours.info.visibility, version: ours.info.version, gamePort: ours.info.gamePort,
        steamId: ours.info.steamId
      }, {
        name: state.name, map: state.map, players: state.numplayers, maxPlayers: state.maxplayers,
        visibility: state.password, version: state.version,
        // gamedig reports the game port only inside its "host:port" connect text.
        gamePort: Number(state.connect.split(':').pop()), steamId: String(raw.steamid)
      })
      expectEqual(`${label} keywords`, {
        battleye: ours.keywords.battleye, no3rd: ours.keywords.no3rd, privHive: ours.keywords.privHive,
        external: ours.keywords.external, time: ours.keywords.timeOfDay
      }, {
        battleye: raw.tags.includes('battleye'), no3rd: raw.firstPerson, privHive: raw.privateHive,
        external: raw.external, time: raw.time
      })
      expectEqual(`${label} rules`, ours.rules, raw.rules)

      const theirMods = raw.dayzMods.filter(m => 'workshopId' in m)
      const theirSignatures = raw.dayzMods.filter(m => !('workshopId' in m)).map(m => m.title)
      expectEqual(`${label} mods`,
        ours.mods.map(m => ({ hash: m.hash, workshopId: m.workshopId, name: m.name })),
        theirMods.map(m => ({ hash: m.unknown, workshopId: String(m.workshopId), name: m.title })))
      expectEqual(`${label} signatures`, ours.signatures, theirSignatures)
      // Deer Isle's list arrives whole but the server flags an overflow: gamedig ignores the
      // flag, we report the list as incomplete.
      expectEqual(`${label} complete`, ours.complete, server !== '51_38_89_140_2302')
      console.log(`ok ${label}: ${ours.mods.length} mods, ${ours.signatures.length} signatures`)
    } catch (error) {
      failures.push(`${label}: ${error.message}`)
    } finally {
      await fake.stop()
    }
  }
}

if (failures.length) {
  console.error(failures.join('\n'))
  process.exit(1)
}
console.log(`gamedig and our client agree on ${servers.length * variants.length} served captures`)
