// The disclosure behind which the page keeps what is not written for a player: the back end's own
// error text, HTTP statuses, library and system messages. Closed until asked for; `float` lays the
// opened text over what follows instead of pushing it down (for one-line places such as the
// servers screen's header).
import type { ReactNode } from 'react';
import { useScrollFocus } from './useScrollFocus';

export interface DetailsProps {
  children: ReactNode;
  label?: string;
  float?: boolean;
  className?: string;
}

export function Details({ children, label = 'Details', float = false, className }: DetailsProps) {
  const classes = ['disclosure', float ? 'disclosure--float' : '', className ?? ''].filter(Boolean).join(' ');
  // A long text scrolls in its box, which the keyboard then reaches too.
  const [body] = useScrollFocus<HTMLDivElement>();
  return (
    <details className={classes}>
      <summary className="disclosure__summary">{label}</summary>
      <div className="disclosure__body" ref={body}>
        {children}
      </div>
    </details>
  );
}
