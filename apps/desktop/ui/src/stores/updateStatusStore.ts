// The newest self-update status, whichever of the event and the command's answer arrives first.
import { create } from 'zustand';
import type { UpdateStatus } from '../api/types';

export interface UpdateStatusState {
  status: UpdateStatus | null;
  accept(status: UpdateStatus): void;
  // The way back the player dismissed above the screens (wayBackKey), for the page's life.
  dismissedWayBack: string | null;
  dismissWayBack(key: string): void;
}

export const createUpdateStatusStore = () =>
  create<UpdateStatusState>()((set, get) => ({
    status: null,
    // An equal revision replaces the record: it is the same publication, perhaps fuller.
    accept: (status) => {
      const held = get().status;
      if (held === null || status.revision >= held.revision) set({ status });
    },
    dismissedWayBack: null,
    dismissWayBack: (key) => set({ dismissedWayBack: key }),
  }));

export const useUpdateStatusStore = createUpdateStatusStore();
