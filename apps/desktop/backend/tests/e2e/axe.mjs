// The accessibility checker run in a window under WebKitWebDriver: the page's own copy of axe-core,
// injected through the driver's script channel (which the page's security policy does not govern),
// answering one line per violating node ("rule selector").
import fs from 'node:fs';
import path from 'node:path';

const axeSource = fs.readFileSync(
  path.join(path.dirname(new URL(import.meta.url).pathname), '../../../ui/node_modules/axe-core/axe.min.js'),
  'utf8',
);

export async function axeViolations(session) {
  const loaded = await session.execute('return typeof window.axe === "object";');
  if (!loaded) {
    await session.execute(`${axeSource}; return true;`);
  }
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] } })
       .then((result) => done(result.violations.flatMap((v) => v.nodes.map((n) => v.id + ' ' + n.target.join(' ')))),
             (error) => done(['axe failed: ' + error]));`,
    [],
    60000,
  );
}
