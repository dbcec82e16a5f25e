// The one sponsored campaign, polled while the panel is open; closing it ends the polling for the
// page run.
import { useEffect, useRef, useState } from 'react';
import { client } from '../api/commands';
import { errorText } from '../api/errors';
import type { CampaignView } from '../api/types';
import { campaignShowMs, sponsorPollMs } from './rules';

export function SponsorPanel({ onClosed }: { onClosed: () => void }) {
  const [campaign, setCampaign] = useState<CampaignView | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const openingRef = useRef(false);

  useEffect(() => {
    if (dismissed) return undefined;
    let stopped = false;
    let running = false;
    let pollTimer: ReturnType<typeof setTimeout> | undefined;
    const poll = () => {
      if (running || stopped) return;
      running = true;
      client.sponsorship().then(
        (answer) => {
          running = false;
          if (stopped) return;
          setCampaign(answer !== null && answer.validUntil * 1000 > Date.now() ? answer : null);
          setError(null);
          pollTimer = setTimeout(poll, sponsorPollMs);
        },
        () => {
          running = false;
          if (stopped) return;
          setCampaign(null);
          pollTimer = setTimeout(poll, sponsorPollMs);
        },
      );
    };
    poll();
    return () => {
      stopped = true;
      clearTimeout(pollTimer);
    };
  }, [dismissed]);

  // Hidden at its end of validity, or after one poll period (the next poll shows it again).
  useEffect(() => {
    if (!campaign) return undefined;
    const timer = setTimeout(() => setCampaign(null), campaignShowMs(campaign.validUntil, Date.now()));
    return () => clearTimeout(timer);
  }, [campaign]);

  if (!campaign || dismissed) return null;

  const open = () => {
    if (openingRef.current) return;
    openingRef.current = true;
    setOpening(true);
    setError(null);
    client
      .openSponsorship(campaign.id, campaign.validUntil)
      .then(
        () => undefined,
        (failure: unknown) => setError(errorText(failure)),
      )
      .finally(() => {
        openingRef.current = false;
        setOpening(false);
      });
  };
  const close = () => {
    setDismissed(true);
    setCampaign(null);
    onClosed();
  };

  return (
    <aside className="sponsor" aria-label="Advertisement">
      <div className="sponsor__head">
        <span>Advertisement{campaign.preview ? ' · Preview' : ''}</span>
        <button
          type="button"
          className="sponsor__close"
          aria-label="Hide advertisement for this session"
          onClick={close}
        >
          ×
        </button>
      </div>
      <div className="sponsor__advertiser">{campaign.advertiser}</div>
      <div className="sponsor__title">{campaign.title}</div>
      <div className="sponsor__body">{campaign.body}</div>
      <button
        type="button"
        className={opening ? 'sponsor__link is-opening' : 'sponsor__link'}
        aria-label={`${campaign.cta} — ${campaign.destinationHost} (opens in your browser)`}
        disabled={opening}
        onClick={open}
      >
        {opening ? 'Opening…' : campaign.cta}
        <span aria-hidden="true"> ↗</span>
      </button>
      <div className="sponsor__host">{campaign.destinationHost} · External site</div>
      {error !== null && (
        <div className="sponsor__error" role="alert">
          {error}
        </div>
      )}
    </aside>
  );
}
