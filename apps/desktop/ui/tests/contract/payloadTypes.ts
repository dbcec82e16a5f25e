// Checks payloads the back end sent against the page's declared types for them: each becomes a
// literal `satisfies EventPayloads[name]` in a generated module that the TypeScript compiler
// checks with the page's own settings, so a missing key, an extra key, a wrong JSON type or a
// name the page does not know is a compile error naming the event.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import type { SentEvent } from './headlessDriver';

const uiRoot = fileURLToPath(new URL('../..', import.meta.url));
const eventsModule = join(uiRoot, 'src/api/events.ts');

function compilerOptions(): ts.CompilerOptions {
  const config = ts.readConfigFile(join(uiRoot, 'tsconfig.json'), (path) => ts.sys.readFile(path));
  if (config.error !== undefined) throw new Error(ts.flattenDiagnosticMessageText(config.error.messageText, '\n'));
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, uiRoot);
  // The ambient types of the page's tools play no part in a payload's type.
  return { ...parsed.options, types: [], noEmit: true };
}

// The compiler's complaints, one line each, led by the event and the payload they are about; empty
// when every payload has its declared type. `folder` receives the generated module.
export function eventPayloadTypeErrors(sent: readonly SentEvent[], folder: string): string[] {
  const lines = [`import type { EventPayloads } from ${JSON.stringify(eventsModule)};`];
  const subjectOfLine: string[] = ['the import'];
  sent.forEach((item, i) => {
    lines.push(
      `export const payload${i} = ${JSON.stringify(item.payload)} satisfies EventPayloads[${JSON.stringify(item.event)}];`,
    );
    subjectOfLine.push(`${item.event} ${JSON.stringify(item.payload).slice(0, 160)}`);
  });
  const file = join(folder, 'eventPayloads.ts');
  writeFileSync(file, `${lines.join('\n')}\n`);
  const program = ts.createProgram([file], compilerOptions());
  const source = program.getSourceFile(file);
  if (source === undefined) throw new Error(`the compiler did not read ${file}`);
  const diagnostics = [...program.getSyntacticDiagnostics(source), ...program.getSemanticDiagnostics(source)];
  return diagnostics.map((diagnostic) => {
    const line = diagnostic.start === undefined ? 0 : source.getLineAndCharacterOfPosition(diagnostic.start).line;
    const text = ts.flattenDiagnosticMessageText(diagnostic.messageText, ' ');
    return `${subjectOfLine[line] ?? '?'}: ${text}`;
  });
}
