import { describe, expect, it } from 'vitest';
import { approvalOf } from './approvals';

const failure = (code: string, context: unknown) => ({ code, message: 'Abgelehnt.', context });

describe('approvalOf', () => {
  it.each([
    [
      'an untrusted network',
      failure('NETWORK_UNTRUSTED', { kind: 'networkApproval', token: 'n1', networkName: 'Heimnetz' }),
      { kind: 'trustNetwork', token: 'n1', networkName: 'Heimnetz' },
    ],
    [
      'a broad share',
      failure('BROAD_SHARE', { kind: 'broadShareApproval', token: 'b1', path: '/home/nutzer' }),
      { kind: 'broadShare', token: 'b1', path: '/home/nutzer' },
    ],
    [
      'running transfers',
      failure('ACTIVE_TRANSFERS', { kind: 'activeTransfers', count: 2 }),
      { kind: 'activeTransfers', count: 2 },
    ],
    ['unsaved changes, which carry no context', failure('UNSAVED_CHANGES', null), { kind: 'unsavedChanges' }],
    ['an untrusted network without its token', failure('NETWORK_UNTRUSTED', null), null],
    [
      'a code with the context of another',
      failure('BROAD_SHARE', { kind: 'networkApproval', token: 'n1', networkName: 'Heimnetz' }),
      null,
    ],
    ['running transfers without their count', failure('ACTIVE_TRANSFERS', undefined), null],
    ['any other code', failure('SERVICE_ALREADY_RUNNING', null), null],
    ['a plain text', 'Keine Antwort vom Programm.', null],
    ['an error without a code', new Error('kaputt'), null],
  ])('answers for %s', (_case, refusal, approval) => {
    expect(approvalOf(refusal)).toEqual(approval);
  });
});
