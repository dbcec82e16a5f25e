// Sponsorship in the browser preview: no campaign is shown, and opening one opens nothing.
import type { CampaignView } from '../types';
import { fail } from './errors';
import type { FakeState } from './state';

export function getSponsorship(_state: FakeState): CampaignView | null {
  return null;
}

export function openSponsorship(_state: FakeState): never {
  throw fail('sponsor_preview');
}
