import { describe, expect, it } from 'vitest';
import { commandErrorCodes, commandNames, pageEventNames } from './contract';
import programNames from './page_contract.json';

const sorted = (names: readonly string[]) => [...names].sort();

describe('the names shared with the program', () => {
  it('are the ones the program wrote from its tables', () => {
    expect({
      commands: sorted(commandNames),
      errorCodes: sorted(commandErrorCodes),
      events: sorted(pageEventNames),
    }).toEqual(programNames);
  });
});
