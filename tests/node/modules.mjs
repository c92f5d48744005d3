// Lets the pages' sources be imported under Node: the npm packages they import by name are found
// in the build's node_modules (KESTRANE_NODE_MODULES), as the bundler finds them.
import { register } from 'node:module';
import { pathToFileURL } from 'node:url';

export const NODE_MODULES = process.env.KESTRANE_NODE_MODULES || '';

if (NODE_MODULES) {
  const parent = pathToFileURL(`${NODE_MODULES}/`).href;
  const hooks = `
    export async function resolve(specifier, context, next) {
      if (/^[a-z@]/i.test(specifier) && !specifier.startsWith('node:') && !specifier.includes(':')) {
        return next(specifier, { ...context, parentURL: ${JSON.stringify(parent)} });
      }
      return next(specifier, context);
    }`;
  register(`data:text/javascript,${encodeURIComponent(hooks)}`);
}
