import type { CommandClient, ConfirmRequest, Platform } from '../commands';
import type { PageEventName } from '../contract';
import { failureText, isCommandError } from '../errors';
import { draftErrors, hasErrors } from '../settings/draft_errors';
import * as edits from '../settings/edits';
import { effectiveSettings, hasSharePath, sameValue, shareSignature } from '../settings/effective';
import { texts } from '../texts';
import { applySessionEvent, applyTransferEvent } from '../transfers/apply';
import { BatchTracker, batchMergeMs, type BatchOutcome, type Timers } from '../transfers/batch';
import type {
  AppSettings,
  LimitSettings,
  Share,
  ShareValidationResult,
  SessionsChangedPayload,
  TransferUpdatedPayload,
} from '../types';
import { derive, initialState, noShareErrors, type Derived, type Operation, type PageState, type View } from './state';

export const retryBaseMs = 1000;
export const maxTimedRetries = 3;
export const pollMs = 30_000;
export const coalesceMs = 200;
export const shareCheckDelayMs = 250;
export const stopAfterBatchMs = batchMergeMs;

const globalTimers: Timers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// One timer slot: at most one pending callback at a time.
class TimerSlot {
  private handle: unknown = null;
  constructor(private readonly timers: Timers) {}
  get running(): boolean {
    return this.handle !== null;
  }
  start(ms: number, callback: () => void): void {
    this.cancel();
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      callback();
    }, ms);
  }
  cancel(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
  }
}

// Numbers the requests of one kind; only the latest one's answer is applied.
class RequestCounter {
  private latest = 0;
  next(): number {
    this.latest += 1;
    return this.latest;
  }
  isLatest(number: number): boolean {
    return number === this.latest;
  }
}

export interface UnloadGuard {
  shouldBlockUnload(): boolean;
}

// The page's root state and every flow that changes it. Views read `state`
// and `derived` and call the operations; nothing here touches the document.
export class PageController implements UnloadGuard {
  state: PageState = initialState;
  derived: Derived = derive(initialState);

  private readonly listeners = new Set<() => void>();
  private readonly snapshotRequests = new RequestCounter();
  private readonly statusRequests = new RequestCounter();
  private readonly networkRequests = new RequestCounter();
  private readonly shareChecks = new RequestCounter();
  private readonly retryTimer: TimerSlot;
  private readonly pollTimer: TimerSlot;
  private readonly refreshTimer: TimerSlot;
  private readonly shareTimer: TimerSlot;
  private readonly stopTimer: TimerSlot;
  private readonly batches: BatchTracker;

  private retryCount = 0;
  private retryKey: unknown[] = [];
  private snapshotAvailable = false;
  // Null until the first report: a reloaded page tells the native side its
  // state once, since the flag there may still hold what the page before set.
  private reportedDirty: boolean | null = null;
  private networksStale = false;
  private polling = false;
  private shareKey = '';
  private shareDraft: AppSettings | undefined;
  private armedServiceId: string | null = null;
  private lastObserved: { serviceId: string | null; active: number } = { serviceId: null, active: 0 };
  private autoStopInProgress = false;
  private discarding = false;
  private notificationPermission: Promise<boolean> | null = null;
  private disposed = false;

  constructor(
    private readonly commands: CommandClient,
    private readonly platform: Platform,
    timers: Timers = globalTimers,
    private readonly today: () => Date = () => new Date(),
  ) {
    this.retryTimer = new TimerSlot(timers);
    this.pollTimer = new TimerSlot(timers);
    this.refreshTimer = new TimerSlot(timers);
    this.shareTimer = new TimerSlot(timers);
    this.stopTimer = new TimerSlot(timers);
    this.batches = new BatchTracker(timers, (outcome) => this.onBatchEnded(outcome));
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start(): void {
    void this.loadSnapshot(false);
  }

  dispose(): void {
    this.disposed = true;
    for (const timer of [this.retryTimer, this.pollTimer, this.refreshTimer, this.shareTimer, this.stopTimer]) {
      timer.cancel();
    }
    this.batches.dispose();
    this.listeners.clear();
  }

  shouldBlockUnload(): boolean {
    return this.derived.dirty && !this.discarding;
  }

  // ---- State and its follow-ups

  private update(change: Partial<PageState> | ((state: PageState) => Partial<PageState>)): void {
    if (this.disposed) return;
    const patch = typeof change === 'function' ? change(this.state) : change;
    this.state = { ...this.state, ...patch };
    this.derived = derive(this.state);
    this.reconcile();
    for (const listener of this.listeners) listener();
  }

  private setNotice(kind: 'info' | 'error', text: string): void {
    this.update({ notice: { kind, text } });
  }

  private setError(failure: unknown): void {
    this.setNotice('error', failureText(failure));
  }

  private beginOperation(operation: Operation): void {
    this.update({ operation, notice: null });
  }

  private endOperation(): void {
    this.update({ operation: null });
  }

  private reconcile(): void {
    this.followDirty();
    this.dropSettledShareNotice();
    this.followRetries();
    this.followPolling();
    this.followShareCheck();
    this.watchStopAfterBatch();
  }

  private followDirty(): void {
    const { dirty } = this.derived;
    if (!this.snapshotAvailable || dirty === this.reportedDirty) return;
    this.reportedDirty = dirty;
    this.commands.setUnsavedChanges(dirty).catch((failure: unknown) => this.setError(failure));
  }

  // The start flow's "no share" notice goes once a share is switched on.
  private dropSettledShareNotice(): void {
    const { notice } = this.state;
    if (notice?.kind !== 'error' || notice.text !== texts.oneShareRequired) return;
    if (enabledShareCount(this.state.draft) === 0) return;
    // Written in place: reconcile must not recurse.
    this.state = { ...this.state, notice: null };
    this.derived = derive(this.state);
  }

  private followRetries(): void {
    const { snapshot, notice } = this.state;
    const key = [snapshot, notice];
    const changed = key.some((value, index) => value !== this.retryKey[index]);
    if (!changed) return;
    this.retryKey = key;
    this.retryTimer.cancel();
    if (snapshot || notice?.kind !== 'error' || this.retryCount >= maxTimedRetries) return;
    this.retryTimer.start(retryBaseMs * 2 ** this.retryCount, () => {
      this.retryCount += 1;
      void this.loadSnapshot(true);
    });
  }

  private followPolling(): void {
    if (!this.derived.running) {
      this.polling = false;
      this.pollTimer.cancel();
      return;
    }
    if (this.polling) return;
    this.polling = true;
    this.schedulePoll();
  }

  private schedulePoll(): void {
    this.pollTimer.start(pollMs, () => {
      void this.refreshService().finally(() => {
        if (this.polling && this.derived.running && !this.disposed) this.schedulePoll();
      });
    });
  }

  // ---- Loading and refreshing

  async loadSnapshot(replaceDraft: boolean): Promise<void> {
    const number = this.snapshotRequests.next();
    try {
      const snapshot = await this.commands.getAppSnapshot();
      if (!this.snapshotRequests.isLatest(number)) return;
      this.snapshotAvailable = true;
      this.retryCount = 0;
      this.update((state) => ({
        snapshot,
        draft: replaceDraft || !state.draft ? snapshot.settings : state.draft,
        notice: state.notice?.kind === 'error' ? null : state.notice,
      }));
    } catch (failure) {
      if (this.snapshotRequests.isLatest(number)) this.setError(failure);
    }
  }

  retryLoad(): void {
    this.retryCount = 0;
    void this.loadSnapshot(true);
  }

  async refreshService(): Promise<void> {
    if (!this.snapshotAvailable) {
      await this.loadSnapshot(true);
      return;
    }
    const number = this.statusRequests.next();
    try {
      const service = await this.commands.getServiceStatus();
      if (!this.statusRequests.isLatest(number)) return;
      this.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, service } } : {}));
    } catch (failure) {
      if (this.statusRequests.isLatest(number)) this.setError(failure);
    }
  }

  private coalescedRefresh(): void {
    if (this.refreshTimer.running) return;
    this.refreshTimer.start(coalesceMs, () => {
      void this.refreshService();
      if (!this.networksStale) return;
      this.networksStale = false;
      void this.refreshNetworks();
    });
  }

  // The adapters come only with the whole snapshot; of it only the network
  // list is taken, so that the draft, the baseline and the notice stay.
  async refreshNetworks(): Promise<void> {
    if (!this.snapshotAvailable) return;
    const number = this.networkRequests.next();
    try {
      const { networks } = await this.commands.getAppSnapshot();
      if (!this.networkRequests.isLatest(number)) return;
      this.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, networks } } : {}));
    } catch (failure) {
      if (this.networkRequests.isLatest(number)) this.setError(failure);
    }
  }

  // ---- Window events

  onEvent(name: string, payload: unknown): void {
    switch (name as PageEventName) {
      case 'stop-requested':
        void this.stopFlow(false);
        return;
      case 'quit-requested':
        void this.quitFlow(false, false);
        return;
      case 'service-status-changed':
        this.coalescedRefresh();
        return;
      case 'sessions-changed':
        this.onSessionChanged(payload as SessionsChangedPayload);
        return;
      case 'transfer-updated':
        this.onTransferChanged(payload as TransferUpdatedPayload);
        return;
      case 'network-changed':
        if ((payload as { available?: unknown } | null)?.available === false) {
          void this.notifyUser(texts.networkLostTitle, texts.networkLostBody);
        }
        this.networksStale = true;
        this.coalescedRefresh();
        return;
    }
  }

  onSessionChanged(payload: SessionsChangedPayload): void {
    if (!payload || typeof payload !== 'object') return;
    this.update((state) => {
      if (!state.snapshot) return {};
      const service = applySessionEvent(state.snapshot.service, payload);
      return service === state.snapshot.service ? {} : { snapshot: { ...state.snapshot, service } };
    });
  }

  onTransferChanged(payload: TransferUpdatedPayload): void {
    if (!payload || typeof payload !== 'object' || !payload.transfer) return;
    this.batches.onTransfer(payload);
    this.update((state) => {
      if (!state.snapshot) return {};
      const service = applyTransferEvent(state.snapshot.service, payload);
      return service === state.snapshot.service ? {} : { snapshot: { ...state.snapshot, service } };
    });
  }

  // ---- Navigation, notices and plain commands

  navigate(view: View): void {
    this.update({ view });
  }

  async onCommand(call: (commands: CommandClient) => Promise<unknown>): Promise<void> {
    this.beginOperation('command');
    try {
      await call(this.commands);
      await this.refreshService();
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.endOperation();
    }
  }

  rotateAccessCode(): Promise<void> {
    return this.onCommand((commands) => commands.rotateAccessCode());
  }

  revokeSession(sessionId: string): Promise<void> {
    return this.onCommand((commands) => commands.revokeSession(sessionId));
  }

  async onCopyAccessCode(): Promise<void> {
    const code = this.derived.status.accessCode;
    if (!code) return;
    try {
      await this.platform.copyText(code);
      this.setNotice('info', texts.codeCopied);
    } catch (failure) {
      this.setError(failure);
    }
  }

  // ---- Draft edits

  private edit(change: (draft: AppSettings) => AppSettings): void {
    this.update((state) => (state.draft ? { draft: change(state.draft) } : {}));
  }

  onUpdateProfile(change: edits.ProfileChange): void {
    this.edit((draft) => edits.updateProfile(draft, change));
  }

  onSelectProfile(id: string): void {
    if (this.derived.errors.profileName) {
      this.setNotice('error', texts.correctProfileNameBeforeSwitch);
      return;
    }
    this.edit((draft) => ({ ...draft, activeProfileId: id }));
  }

  onDuplicateProfile(): void {
    this.edit((draft) => edits.duplicateProfile(draft));
  }

  async onDeleteProfile(): Promise<void> {
    const { draft } = this.state;
    const profile = this.derived.profile;
    if (!draft || !profile || draft.profiles.length <= 1) return;
    const confirmed = await this.ask({
      message: texts.deleteProfileWarning(profile.name),
      title: texts.deleteProfile,
      okLabel: texts.deleteProfile,
      cancelLabel: texts.cancel,
    });
    if (!confirmed) return;
    this.edit((current) => edits.deleteActiveProfile(current));
  }

  async onPickFolder(which: 'downloadShare' | 'uploadShare'): Promise<void> {
    const title = which === 'downloadShare' ? texts.downloadTitle : texts.uploadTitle;
    let path: string | null;
    try {
      path = await this.platform.pickFolder(title);
    } catch (failure) {
      this.setError(failure);
      return;
    }
    if (path === null) return;
    const share: Share = { enabled: true, path };
    this.onUpdateProfile({ [which]: share });
  }

  onSetOverride(kind: edits.OverrideKind, on: boolean): void {
    this.edit((draft) => edits.setOverride(draft, kind, on));
  }

  onUpdateNetwork(adapterId: string | null): void {
    this.edit((draft) => edits.updateNetwork(draft, adapterId));
  }

  onUpdatePort(port: number): void {
    this.edit((draft) => edits.updatePort(draft, port));
  }

  onUpdateLimits(change: Partial<LimitSettings>): void {
    this.edit((draft) => edits.updateLimits(draft, change));
  }

  // ---- Share checks

  private followShareCheck(): void {
    const { draft } = this.state;
    const { running, effective, errors } = this.derived;
    const signature = draft ? shareSignature(draft) : '';
    const key = JSON.stringify([
      signature,
      running,
      hasSharePath(effective),
      errors.downloadShare ?? null,
      errors.uploadShare ?? null,
      errors.shareOverlap ?? null,
    ]);
    if (draft === this.shareDraft && key === this.shareKey) return;
    this.shareDraft = draft;
    this.shareKey = key;
    this.shareTimer.cancel();
    const number = this.shareChecks.next();
    const idle = !draft || running || !hasSharePath(effective);
    if (idle || errors.downloadShare || errors.uploadShare || errors.shareOverlap) {
      this.setShareCheck(signature, noShareErrors, false);
      return;
    }
    this.setShareCheck(signature, noShareErrors, true);
    this.shareTimer.start(shareCheckDelayMs, () => {
      this.commands.validateShareSettings(draft).then(
        (answer) => {
          if (this.shareChecks.isLatest(number)) this.setShareCheck(signature, answer ?? noShareErrors, false);
        },
        (failure: unknown) => {
          if (this.shareChecks.isLatest(number)) this.setShareCheck(signature, overlapFailure(failure), false);
        },
      );
    });
  }

  // Written in place: called from reconcile, which must not recurse.
  private setShareCheck(signature: string, result: ShareValidationResult, pending: boolean): void {
    const current = this.state.shareCheck;
    if (current.signature === signature && current.pending === pending && sameValue(current.result, result)) return;
    if (this.disposed) return;
    this.state = { ...this.state, shareCheck: { signature, result, pending } };
    this.derived = derive(this.state);
    for (const listener of this.listeners) listener();
  }

  async validateShares(settings: AppSettings): Promise<ShareValidationResult> {
    const signature = shareSignature(settings);
    const number = this.shareChecks.next();
    this.setShareCheck(signature, noShareErrors, true);
    try {
      const answer = (await this.commands.validateShareSettings(settings)) ?? noShareErrors;
      if (this.shareChecks.isLatest(number)) this.setShareCheck(signature, answer, false);
      return answer;
    } catch (failure) {
      if (this.shareChecks.isLatest(number)) this.setShareCheck(signature, overlapFailure(failure), false);
      throw failure;
    }
  }

  // ---- Saving

  // Saves the given settings; answers the saved record, or nothing when it
  // refused (its notice then says why). Command failures go to the caller.
  async saveDraft(
    settings: AppSettings | undefined = this.state.draft,
    reload = true,
  ): Promise<AppSettings | undefined> {
    if (!settings) return undefined;
    if (this.derived.running) {
      this.setNotice('info', texts.settingsLocked);
      return undefined;
    }
    const errors = draftErrors(settings);
    if (hasErrors(errors)) {
      const onShares = errors.profileName || errors.downloadShare || errors.uploadShare || errors.shareOverlap;
      this.update({
        view: onShares ? 'shares' : 'security',
        notice: { kind: 'error', text: texts.correctInvalidFields },
      });
      return undefined;
    }
    const check = await this.validateShares(settings);
    if (check.downloadError || check.uploadError || check.overlapError) {
      this.update({ view: 'shares', notice: { kind: 'error', text: texts.correctInvalidShares } });
      return undefined;
    }
    const saved = await this.commands.saveSettings(settings);
    this.update((state) => ({
      snapshot: state.snapshot ? { ...state.snapshot, settings: saved, configurationWarning: null } : state.snapshot,
      draft: state.draft && sameValue(state.draft, settings) ? saved : state.draft,
    }));
    if (reload) await this.loadSnapshot(false);
    return saved;
  }

  async onSave(): Promise<void> {
    this.beginOperation('save');
    try {
      const saved = await this.saveDraft(this.state.draft, true);
      if (saved) this.setNotice('info', texts.settingsSaved);
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.endOperation();
    }
  }

  // ---- Start, stop and quit

  // A box that cannot be shown ends its flow like a cancel, but says why.
  private async ask(request: ConfirmRequest): Promise<boolean> {
    try {
      return await this.platform.confirm(request);
    } catch (failure) {
      this.setError(failure);
      return false;
    }
  }

  async startFlow(): Promise<void> {
    if (!this.state.draft) return;
    const effective = this.derived.effective;
    if (!effective?.downloadShare.enabled && !effective?.uploadShare.enabled) {
      this.update({ view: 'shares', notice: { kind: 'error', text: texts.oneShareRequired } });
      return;
    }
    this.beginOperation('start');
    this.disarmStopAfterBatch();
    try {
      const saved = await this.saveDraft(this.state.draft, false);
      if (!saved) return;
      const number = this.snapshotRequests.next();
      const snapshot = await this.commands.getAppSnapshot();
      if (this.snapshotRequests.isLatest(number)) {
        this.snapshotAvailable = true;
        this.update({ snapshot, draft: snapshot.settings });
      }
      if (!snapshot.firewall.configured) {
        const confirmed = await this.ask({
          message: texts.firewallWarning,
          title: texts.firewallMissing,
          okLabel: texts.startAnyway,
          cancelLabel: texts.cancel,
        });
        if (!confirmed) return;
      }
      let networkApproval: string | null = null;
      let broadShareApproval: string | null = null;
      for (;;) {
        try {
          await this.commands.startService(networkApproval, broadShareApproval);
          break;
        } catch (failure) {
          const context = isCommandError(failure) ? failure.context : null;
          if (isCommandError(failure) && failure.code === 'NETWORK_UNTRUSTED' && context?.kind === 'networkApproval') {
            const confirmed = await this.ask({
              message: texts.trustNetwork(context.networkName),
              title: texts.networkConfirm,
              okLabel: texts.trustAndStart,
              cancelLabel: texts.cancel,
            });
            if (!confirmed) return;
            networkApproval = context.token;
            continue;
          }
          if (isCommandError(failure) && failure.code === 'BROAD_SHARE' && context?.kind === 'broadShareApproval') {
            const confirmed = await this.ask({
              message: texts.broadShareWarning(context.path),
              title: texts.broadShare,
              okLabel: texts.confirmBroadShare,
              cancelLabel: texts.cancel,
            });
            if (!confirmed) return;
            broadShareApproval = context.token;
            continue;
          }
          throw failure;
        }
      }
      await this.loadSnapshot(true);
      this.update({ view: 'overview' });
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.endOperation();
    }
  }

  async stopFlow(force: boolean): Promise<void> {
    this.beginOperation('stop');
    try {
      await this.commands.stopService(force);
      this.disarmStopAfterBatch();
      await this.refreshService();
    } catch (failure) {
      const context = isCommandError(failure) ? failure.context : null;
      if (isCommandError(failure) && failure.code === 'ACTIVE_TRANSFERS' && context?.kind === 'activeTransfers') {
        const confirmed = await this.ask({
          message: texts.activeStopWarning(context.count),
          title: texts.transferRunning,
          okLabel: texts.stopAnyway,
          cancelLabel: texts.keepRunning,
        });
        if (confirmed) {
          await this.stopFlow(true);
          return;
        }
      } else {
        this.setError(failure);
      }
    } finally {
      // A confirmed second run clears the operation itself; clearing it
      // again is harmless.
      this.endOperation();
    }
  }

  async quitFlow(force: boolean, discard: boolean): Promise<void> {
    if (discard) this.discarding = true;
    try {
      await this.commands.quitApp(force, discard);
    } catch (failure) {
      const context = isCommandError(failure) ? failure.context : null;
      if (isCommandError(failure) && failure.code === 'UNSAVED_CHANGES') {
        const confirmed = await this.ask({
          message: texts.unsavedQuitWarning,
          title: texts.unsavedChanges,
          okLabel: texts.discardAndQuit,
          cancelLabel: texts.keepEditing,
        });
        if (confirmed) await this.quitFlow(force, true);
        else this.discarding = false;
        return;
      }
      if (isCommandError(failure) && failure.code === 'ACTIVE_TRANSFERS' && context?.kind === 'activeTransfers') {
        const confirmed = await this.ask({
          message: texts.activeQuitWarning(context.count),
          title: texts.quit,
          okLabel: texts.quitNow,
          cancelLabel: texts.keepRunning,
        });
        if (confirmed) await this.quitFlow(true, discard);
        else this.discarding = false;
        return;
      }
      this.discarding = false;
      this.setError(failure);
    }
  }

  // ---- Transfers: history, stop after the batch, notifications

  async onClearHistory(): Promise<void> {
    this.beginOperation('command');
    try {
      const service = await this.commands.clearTransferHistory();
      this.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, service } } : {}));
      this.setNotice('info', texts.historyCleared);
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.endOperation();
    }
  }

  onStopAfterBatchChange(on: boolean): void {
    if (!on) {
      this.disarmStopAfterBatch();
      return;
    }
    const { running, status, activeTransfers } = this.derived;
    if (!running || !status.serviceId || activeTransfers.length === 0) return;
    this.armedServiceId = status.serviceId;
    this.lastObserved = { serviceId: status.serviceId, active: activeTransfers.length };
    this.update({ stopAfterBatch: true });
  }

  private disarmStopAfterBatch(): void {
    this.stopTimer.cancel();
    this.armedServiceId = null;
    if (this.state.stopAfterBatch) this.update({ stopAfterBatch: false });
  }

  private watchStopAfterBatch(): void {
    const { running, status, activeTransfers } = this.derived;
    const active = activeTransfers.length;
    const serviceId = status.serviceId;
    const armed = this.state.stopAfterBatch && this.armedServiceId !== null && this.armedServiceId === serviceId;
    if (!running || !armed) {
      this.stopTimer.cancel();
      this.armedServiceId = null;
      if (this.state.stopAfterBatch) {
        // Written in place: reconcile must not recurse.
        this.state = { ...this.state, stopAfterBatch: false };
        this.derived = derive(this.state);
      }
    } else if (active > 0 && this.stopTimer.running) {
      this.stopTimer.cancel();
    } else if (
      this.lastObserved.serviceId === serviceId &&
      this.lastObserved.active > 0 &&
      active === 0 &&
      !this.stopTimer.running &&
      !this.autoStopInProgress
    ) {
      this.stopTimer.start(stopAfterBatchMs, () => void this.autoStop());
    }
    this.lastObserved = { serviceId, active };
  }

  private async autoStop(): Promise<void> {
    this.autoStopInProgress = true;
    this.armedServiceId = null;
    this.update({ stopAfterBatch: false, operation: 'stop', notice: null });
    try {
      await this.commands.stopService(false);
      await this.refreshService();
      this.setNotice('info', texts.stoppedAfterBatch);
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.autoStopInProgress = false;
      this.endOperation();
    }
  }

  private onBatchEnded(outcome: BatchOutcome): void {
    if (outcome === 'complete') void this.notifyUser(texts.batchCompleteTitle, texts.batchCompleteBody);
    if (outcome === 'failed') void this.notifyUser(texts.batchFailedTitle, texts.batchFailedBody);
  }

  async notifyUser(title: string, body: string): Promise<void> {
    try {
      this.notificationPermission ??= this.determinePermission();
      if (await this.notificationPermission) await this.platform.showNotification(title, body);
    } catch {
      // A notification is a courtesy: nothing else depends on it.
    }
  }

  private async determinePermission(): Promise<boolean> {
    try {
      if ((await this.platform.notificationPermission()) === 'granted') return true;
      return (await this.platform.requestNotificationPermission()) === 'granted';
    } catch {
      return false;
    }
  }

  // ---- Network and security

  async onForgetTrustedNetwork(networkId: string | null): Promise<void> {
    if (this.derived.running) {
      this.setNotice('info', texts.trustedNetworksLocked);
      return;
    }
    if (networkId === null) {
      const confirmed = await this.ask({
        message: texts.forgetAllNetworksWarning,
        title: texts.forgetAllNetworks,
        okLabel: texts.forgetAll,
        cancelLabel: texts.cancel,
      });
      if (!confirmed) return;
    }
    this.beginOperation('command');
    try {
      const saved = await this.commands.forgetTrustedNetwork(networkId);
      this.update((state) => ({
        snapshot: state.snapshot ? { ...state.snapshot, settings: saved } : state.snapshot,
        draft: state.draft ? { ...state.draft, version: saved.version, trustedNetworks: saved.trustedNetworks } : saved,
      }));
      this.setNotice('info', networkId === null ? texts.allNetworksForgotten : texts.networkForgotten);
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.endOperation();
    }
  }

  async onConfigureFirewall(): Promise<void> {
    if (!this.state.draft || this.derived.running) return;
    this.beginOperation('firewall');
    try {
      const saved = await this.saveDraft(this.state.draft, false);
      if (!saved) return;
      const firewall = await this.commands.configureFirewall();
      this.update((state) => (state.snapshot ? { snapshot: { ...state.snapshot, firewall } } : {}));
      this.setNotice('info', texts.firewallConfigured);
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.endOperation();
    }
  }

  // ---- Diagnostics

  diagnosticsFileName(): string {
    return `MIRN-Diagnose-${this.today().toISOString().slice(0, 10)}.json`;
  }

  async onExport(): Promise<void> {
    let path: string | null;
    try {
      path = await this.platform.saveFile(
        texts.diagnosticTitle,
        this.diagnosticsFileName(),
        texts.diagnosticFilter,
        'json',
      );
    } catch (failure) {
      this.setError(failure);
      return;
    }
    if (path === null) return;
    this.beginOperation('diagnostics');
    try {
      await this.commands.exportDiagnostics(path);
      this.setNotice('info', texts.diagnosticSaved);
    } catch (failure) {
      this.setError(failure);
    } finally {
      this.endOperation();
    }
  }
}

function overlapFailure(failure: unknown): ShareValidationResult {
  return { ...noShareErrors, overlapError: failureText(failure) };
}

export function enabledShareCount(settings: AppSettings | undefined): number {
  const effective = settings ? effectiveSettings(settings) : undefined;
  if (!effective) return 0;
  return Number(effective.downloadShare.enabled) + Number(effective.uploadShare.enabled);
}
