import type { NetworkAdapter, TrustedNetwork } from '../types';

export interface TrustedNetworkView {
  state: 'available' | 'reapproval' | 'stale';
  name: string;
  category: string;
}

// A remembered network counts as available only when a resolved adapter still
// reports it with the category it was trusted under.
export function trustedNetworkState(trusted: TrustedNetwork, networks: NetworkAdapter[]): TrustedNetworkView {
  const match = networks.find((network) => network.profileResolved && network.networkId === trusted.id);
  if (!match) return { state: 'stale', name: trusted.name, category: trusted.category };
  const available = trusted.category !== 'Unbekannt' && match.category === trusted.category;
  return {
    state: available ? 'available' : 'reapproval',
    name: match.profileName || trusted.name,
    category: match.category || trusted.category,
  };
}
