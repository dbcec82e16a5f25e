// Stands in for a screen that has not been built yet.
export function Placeholder({ title }: { title: string }) {
  return (
    <section className="screen screen--padded" data-testid="placeholder">
      <header className="screen__head">
        <h1 className="screen__title">{title}</h1>
        <span className="screen__meta">This screen is on its way.</span>
      </header>
    </section>
  );
}
