import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { apiFetch, csrfHeader, errorMessage, isPageApiError, type SessionBootstrap } from '../api';
import { useFocusHandover } from '../focus_handover';
import { fill, fixedTexts, texts } from '../texts';
import { useListing } from '../use_listing';
import { useSession } from '../use_session';
import { useUploadQueue } from '../use_upload_queue';
import { CheckingScreen } from './checking_screen';
import { DownloadBrowser } from './download_browser';
import { LoginCard } from './login_card';
import { Shell, type Tab } from './shell';
import { UploadPanel } from './upload_panel';

export function App() {
  const { session, sessionRef, setCurrentSession, clearSession } = useSession();
  const [loading, setLoading] = useState(true);
  const [loginError, setLoginError] = useState('');
  const [activeTab, setActiveTab] = useState<Tab>('download');
  const [submitting, setSubmitting] = useState(false);
  const submittingRef = useRef(false);
  const focus = useFocusHandover();

  // Listing and queue both end the session on a 401; the function they call
  // needs both of them, so it is reached through a cell.
  const sessionLostRef = useRef<() => void>(() => {});
  const sessionLost = useCallback(() => sessionLostRef.current(), []);
  const listing = useListing(sessionRef, sessionLost);
  const { queue, worker } = useUploadQueue(sessionRef, sessionLost);
  sessionLostRef.current = () => {
    clearSession();
    listing.abortListing();
    worker.resetAfterSessionLoss();
  };

  const loadSession = useCallback(async () => {
    try {
      const next = await apiFetch<SessionBootstrap>('/api/v1/session');
      if (!next) throw new Error(fixedTexts.sessionInvalid);
      setCurrentSession(next);
      setActiveTab(next.downloadEnabled ? 'download' : 'upload');
    } catch (error) {
      if (!isPageApiError(error, 401)) console.error(error);
      sessionLost();
    } finally {
      setLoading(false);
    }
  }, [setCurrentSession, sessionLost]);

  useEffect(() => {
    void loadSession();
  }, [loadSession]);

  useEffect(() => {
    if (session?.downloadEnabled && activeTab === 'download') void listing.loadListing({ path: listing.currentPath() });
  }, [session, activeTab]);

  useEffect(() => {
    if (session?.uploadEnabled) worker.runQueue();
  }, [session]);

  const submitLogin = async (event: SubmitEvent) => {
    event.preventDefault();
    if (submittingRef.current) return;
    submittingRef.current = true;
    setSubmitting(true);
    setLoginError('');
    const form = new FormData(event.currentTarget as HTMLFormElement);
    const code = String(form.get('code') ?? '');
    const deviceName = String(form.get('deviceName') ?? '').trim();
    try {
      await apiFetch('/api/v1/auth', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code, deviceName: deviceName === '' ? null : deviceName }),
      });
      // The shell replaces the login card and the field that held the focus:
      // the heading of the tab shown takes it.
      focus.handOver(
        () => document.querySelector<HTMLElement>('.mobile-content h2'),
        () => sessionRef.current !== null,
      );
      await loadSession();
      if (!sessionRef.current) focus.cancel();
    } catch (error) {
      setLoginError(errorMessage(error, fixedTexts.loginFailed));
    } finally {
      submittingRef.current = false;
      setSubmitting(false);
    }
  };

  const handleDisconnect = async () => {
    const current = sessionRef.current;
    if (!current) return;
    try {
      await apiFetch('/api/v1/logout', { method: 'POST', headers: { [csrfHeader]: current.csrfToken } });
    } catch (error) {
      setLoginError(fill(texts.logoutLocal, { message: errorMessage(error, fixedTexts.networkError) }));
    } finally {
      sessionLost();
    }
  };

  if (loading) return <CheckingScreen />;
  if (!session) return <LoginCard error={loginError} submitting={submitting} onSubmit={submitLogin} />;
  return (
    <Shell session={session} activeTab={activeTab} onTab={setActiveTab} onDisconnect={() => void handleDisconnect()}>
      {activeTab === 'download' && session.downloadEnabled && (
        <DownloadBrowser
          path={listing.path}
          search={listing.search}
          directory={listing.directory}
          error={listing.listingError}
          onSearchChange={listing.setSearch}
          onLoad={(request) => void listing.loadListing(request)}
        />
      )}
      {activeTab === 'upload' && session.uploadEnabled && (
        <UploadPanel session={session} queue={queue} worker={worker} />
      )}
    </Shell>
  );
}
