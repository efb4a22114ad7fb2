import { describe, expect, it } from 'vitest';
import { PageApiError } from '../api';
import { chunkError, isRetryable } from './errors';
import { replyOffset } from './chunk_request';

describe('isRetryable', () => {
  it.each([
    [408, true],
    [409, true],
    [425, true],
    [429, true],
    [500, true],
    [503, true],
    [599, true],
    [400, false],
    [401, false],
    [403, false],
    [404, false],
    [413, false],
    [507, false],
    [422, false],
  ])('status %s: %s', (status, retryable) => {
    expect(isRetryable(new PageApiError(status, 'X', 'x'))).toBe(retryable);
  });

  it('retries anything that is not a server refusal', () => {
    expect(isRetryable(new Error('Netzwerkverbindung unterbrochen'))).toBe(true);
    expect(isRetryable('thrown text')).toBe(true);
  });
});

describe('chunkError', () => {
  it.each([
    [409, '{"code":"OFFSET_MISMATCH","message":"Versatz passt nicht."}', 'OFFSET_MISMATCH', 'Versatz passt nicht.'],
    [
      404,
      '{"code":"UPLOAD_NOT_FOUND","message":"Upload nicht gefunden."}',
      'UPLOAD_NOT_FOUND',
      'Upload nicht gefunden.',
    ],
    [502, '', 'HTTP_502', 'Uploadblock abgelehnt'],
    [500, 'Bad gateway', 'HTTP_500', 'Bad gateway'],
    [400, '{"code":"X"}', 'HTTP_400', '{"code":"X"}'],
    [400, '{"code":1,"message":"m"}', 'HTTP_400', '{"code":1,"message":"m"}'],
  ])('%s %j', (status, text, code, message) => {
    expect(chunkError(status, text)).toMatchObject({ status, code, message });
  });
});

describe('replyOffset', () => {
  it.each([
    [null, null],
    ['8388608', 8388608],
    [' 12 ', 12],
    ['', Number.NaN],
    ['12abc', Number.NaN],
    ['-1', Number.NaN],
    ['1e3', Number.NaN],
    ['99999999999999999999', Number.NaN],
  ])('%j', (header, value) => {
    expect(replyOffset(header)).toBe(value);
  });
});
