import { useCallback, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { SessionBootstrap } from './api';
import { uploadsReducer } from './uploads/reducer';
import { emptyQueue, type QueueAction, type QueueState } from './uploads/types';
import { UploadWorker } from './uploads/worker';

// The queue as a reducer whose result lands in a reference cell at once, so
// that the worker reads what the last dispatch made, and in render state.
export function useUploadQueue(sessionRef: MutableRef<SessionBootstrap | null>, sessionLost: () => void) {
  const [queue, setQueue] = useState<QueueState>(emptyQueue);
  const queueRef = useRef<QueueState>(emptyQueue);
  const sessionLostRef = useRef(sessionLost);
  sessionLostRef.current = sessionLost;

  const dispatch = useCallback((action: QueueAction) => {
    const next = uploadsReducer(queueRef.current, action);
    if (next === queueRef.current) return;
    queueRef.current = next;
    setQueue(next);
  }, []);

  const workerRef = useRef<UploadWorker | null>(null);
  if (!workerRef.current) {
    workerRef.current = new UploadWorker({
      session: () => sessionRef.current,
      queue: () => queueRef.current,
      dispatch,
      sessionLost: () => sessionLostRef.current(),
      now: () => Date.now(),
    });
  }
  return { queue, worker: workerRef.current };
}
