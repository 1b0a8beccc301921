// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the JSON Schema of the page's command list (src/commands.ts): for each command, the
// type of its arguments and the type of its answer, as the page's TypeScript declares them. The
// back end's tests check every answer of the real dispatcher against it.
//   node tests/command_schema.mjs OUT.json      (run in ui/)
import { writeFileSync } from 'node:fs';

// Both come with the page's npm packages; without them, say what installs them.
let ts, generator;
try {
  ts = (await import('typescript')).default;
  generator = await import('ts-json-schema-generator');
} catch (error) {
  console.error(`the page's npm packages are missing (${error.message}): run scripts/build-page.sh`);
  process.exit(1);
}
const { SchemaGenerator, createFormatter, createParser, createProgram } = generator;

// The list writes each type as `of<T>()`, a call the generator has no reading for: it stands
// for T itself.
class OfCallParser {
  constructor(chain) {
    this.chain = chain;
  }
  supportsNode(node) {
    return (
      ts.isCallExpression(node) &&
      ts.isIdentifier(node.expression) &&
      node.expression.text === 'of' &&
      node.typeArguments?.length === 1
    );
  }
  createType(node, context) {
    return this.chain.createType(node.typeArguments[0], context);
  }
}

const out = process.argv[2];
if (!out) {
  console.error('usage: node tests/command_schema.mjs OUT.json');
  process.exit(2);
}
const config = {
  path: 'src/commands.ts',
  tsconfig: 'tsconfig.json',
  type: 'Commands',
  expose: 'export',
  topRef: false,
  // An object type allows no member it does not name, so a renamed member fails.
  additionalProperties: false,
  // The page build type-checks; this only reads the types.
  skipTypeCheck: true,
};
const program = createProgram(config);
// Ahead of the generator's own call reader, which would try the call's value.
const parser = createParser(program, config, (chain) => chain.nodeParsers.unshift(new OfCallParser(chain)));
const schema = new SchemaGenerator(program, parser, createFormatter(config), config).createSchema(config.type);
writeFileSync(out, JSON.stringify(schema, null, 1) + '\n');
