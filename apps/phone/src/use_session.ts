import { useCallback, useRef, useState } from 'preact/hooks';
import type { SessionBootstrap } from './api';

// The session in render state for the screens, and in a reference cell for
// asynchronous work, which must see a session that ended meanwhile.
export function useSession() {
  const [session, setSession] = useState<SessionBootstrap | null>(null);
  const sessionRef = useRef<SessionBootstrap | null>(null);
  const setCurrentSession = useCallback((next: SessionBootstrap) => {
    sessionRef.current = next;
    setSession(next);
  }, []);
  const clearSession = useCallback(() => {
    sessionRef.current = null;
    setSession(null);
  }, []);
  return { session, sessionRef, setCurrentSession, clearSession };
}
