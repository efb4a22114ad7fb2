import { csrfHeader } from '../api';
import { fixedTexts } from '../texts';
import { chunkError } from './errors';

export interface ChunkRequest {
  uploadId: string;
  offset: number;
  slice: Blob;
  csrfToken: string;
  onProgress: (sentUpTo: number) => void;
  // Hands out the request object so that pause and cancel can abort it.
  onOpen: (request: XMLHttpRequest) => void;
  onSettled: (request: XMLHttpRequest) => void;
}

// The reply's offset when it is a whole number at or after the chunk's
// start; null for a missing header, NaN for one that is no usable offset.
export function replyOffset(header: string | null): number | null {
  if (header === null) return null;
  const value = /^\d+$/.test(header.trim()) ? Number(header.trim()) : Number.NaN;
  return Number.isSafeInteger(value) ? value : Number.NaN;
}

// One chunk through a request object, which reports upload progress within
// the chunk (fetch does not). Resolves with the server's new offset.
export function sendChunkRequest(chunk: ChunkRequest): Promise<number> {
  return new Promise<number>((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('PATCH', `/api/v1/uploads/${encodeURIComponent(chunk.uploadId)}`);
    request.withCredentials = true;
    request.setRequestHeader('Content-Type', 'application/offset+octet-stream');
    request.setRequestHeader('Upload-Offset', String(chunk.offset));
    request.setRequestHeader(csrfHeader, chunk.csrfToken);
    chunk.onOpen(request);
    request.upload.onprogress = (event) => chunk.onProgress(chunk.offset + event.loaded);
    request.onload = () => {
      chunk.onSettled(request);
      if (request.status !== 200) {
        reject(chunkError(request.status, request.responseText));
        return;
      }
      const offset = replyOffset(request.getResponseHeader('Upload-Offset'));
      if (offset === null) {
        const next = chunk.offset + chunk.slice.size;
        chunk.onProgress(next);
        resolve(next);
        return;
      }
      // A reply offset that is no number, or lies before this chunk, cannot
      // be trusted; failing the try makes the worker read the status.
      if (Number.isNaN(offset) || offset < chunk.offset) {
        reject(new Error(fixedTexts.chunkRefused));
        return;
      }
      chunk.onProgress(offset);
      resolve(offset);
    };
    request.onerror = () => {
      chunk.onSettled(request);
      reject(new Error(fixedTexts.connectionLost));
    };
    request.onabort = () => {
      chunk.onSettled(request);
      reject(new Error(fixedTexts.transferAborted));
    };
    request.send(chunk.slice);
  });
}
