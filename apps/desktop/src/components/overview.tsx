import { groupAccessCode } from '../bidi';
import { formatDateTime } from '../format';
import { enabledShareCount } from '../settings/effective';
import { texts } from '../texts';
import { EmptyState, Facts, Heading, Panel, UntrustedName } from './common';
import { ActiveTransfersPanel } from './active_transfers_panel';
import type { ViewProps } from './frame';
import { QrCode } from './qr_code';

function ConnectionPanel({ controller, derived }: Omit<ViewProps, 'state'>) {
  const { running, status, busy } = derived;
  if (!running || !status.url || !status.accessCode) {
    return (
      <Panel class="connection stopped">
        <div>
          <p class="caption">{texts.connectPhone}</p>
          <h2>{texts.connectionAfterStart}</h2>
          <p>{texts.connectionAfterStartDescription}</p>
        </div>
        <span class="chip">{texts.serviceOffline}</span>
      </Panel>
    );
  }
  return (
    <Panel class="connection">
      <QrCode text={status.url} label={status.url} />
      <div class="connection-address">
        <p class="caption">{texts.connectPhone}</p>
        <h2>{texts.openAndCode}</h2>
        <a class="service-url" href={status.url} target="_blank" rel="noopener noreferrer">
          {status.url}
        </a>
      </div>
      <div class="connection-code">
        <p class="caption">{texts.accessCode}</p>
        <p class="access-code">{groupAccessCode(status.accessCode)}</p>
      </div>
      <div class="connection-actions">
        <button type="button" class="button secondary" onClick={() => void controller.onCopyAccessCode()}>
          {texts.copyCode}
        </button>
        <button type="button" class="button ghost" disabled={busy} onClick={() => void controller.rotateAccessCode()}>
          {texts.rotateCode}
        </button>
      </div>
    </Panel>
  );
}

export function Overview({ controller, state, derived }: ViewProps) {
  const { running, status, busy, activeTransfers, profile, effective, selectedNetwork } = derived;
  const shareCount = enabledShareCount(state.draft);
  return (
    <div class="view overview">
      <Heading caption={texts.commandCenter} title={texts.overview} description={texts.overviewDescription} />
      <ConnectionPanel controller={controller} derived={derived} />
      <div class="grid two">
        <Panel class="devices">
          <div class="panel-title">
            <h2>{texts.connectedDevices}</h2>
            <span class="count">{texts.deviceCount(status.sessions.length)}</span>
          </div>
          {status.sessions.length === 0 ? (
            running ? (
              <EmptyState title={texts.noConnectedDevices} text={texts.noSessionsDescription} />
            ) : (
              <EmptyState title={texts.serviceNotRunning} text={texts.devicesAfterStart} />
            )
          ) : (
            <ul class="device-list">
              {status.sessions.map((session) => {
                const name = session.deviceName ?? session.clientName;
                const own = activeTransfers.filter((transfer) => transfer.sessionId === session.id).length;
                return (
                  <li key={session.id} class="device" data-session-id={session.id}>
                    <div class="device-name">
                      <UntrustedName name={name} />
                      {session.deviceName ? (
                        <small>
                          <UntrustedName name={session.clientName} />
                        </small>
                      ) : null}
                    </div>
                    <Facts
                      items={[
                        [texts.ipAddress, <UntrustedName name={session.address} />],
                        [texts.connectedAt, formatDateTime(session.createdAt)],
                        [texts.lastActivity, formatDateTime(session.lastActivity)],
                        [texts.activeTransfersShort, texts.activeTransferCount(own)],
                      ]}
                    />
                    <button
                      type="button"
                      class="button secondary small disconnect"
                      disabled={busy}
                      aria-label={texts.disconnectDevice(name)}
                      onClick={() => void controller.revokeSession(session.id)}
                    >
                      {texts.disconnect}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </Panel>
        <ActiveTransfersPanel transfers={activeTransfers} running={running} full={false} />
      </div>
      <div class="grid two">
        <Panel class="summary shares-summary">
          <div class="panel-title">
            <div>
              <h2>{texts.shares}</h2>
              <p class="summary-line">
                {profile ? <UntrustedName name={profile.name} /> : null} · {texts.enabledShareCount(shareCount)}
              </p>
            </div>
            <button type="button" class="button text" onClick={() => controller.navigate('shares')}>
              {texts.openSection}
            </button>
          </div>
          <Facts
            items={[
              [texts.downloadTitle, effective?.downloadShare.enabled ? texts.active : texts.off],
              [texts.uploadTitle, effective?.uploadShare.enabled ? texts.active : texts.off],
            ]}
          />
        </Panel>
        <Panel class="summary network-summary">
          <div class="panel-title">
            <div>
              <h2>{texts.networkSecurity}</h2>
              <p class="summary-line">
                {state.snapshot?.firewall.configured ? texts.firewallReady : texts.firewallMissingShort}
              </p>
            </div>
            <button type="button" class="button text" onClick={() => controller.navigate('security')}>
              {texts.openSection}
            </button>
          </div>
          <p class="network-line">
            {selectedNetwork ? <UntrustedName name={selectedNetwork.name} /> : texts.automatic} ·{' '}
            {selectedNetwork?.address ?? texts.noNetworkShort} · {texts.portSummary(effective?.port ?? 0)}
          </p>
        </Panel>
      </div>
    </div>
  );
}
