// Runs work once the window has drawn its next frame. A large answer of the back end is parsed in
// the task that delivers it; drawing what it changed in that same frame put both costs into one
// long frame (in the desktop window, a 300 KB list answer and its table together held a frame for
// 60 to 110 ms).
//
// A page that draws no frames (a hidden window) still gets its work done, after `latestMs`.
const latestMs = 100;

export function afterNextPaint(run: () => void): () => void {
  let done = false;
  let frame: number | undefined;
  let task: ReturnType<typeof setTimeout> | undefined;
  const go = () => {
    if (done) return;
    done = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(task);
    clearTimeout(bound);
    run();
  };
  // An animation frame's callback runs before that frame is drawn; a task it queues runs after.
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      frame = undefined;
      task = setTimeout(go, 0);
    });
  }
  const bound = setTimeout(go, typeof requestAnimationFrame === 'function' ? latestMs : 0);
  return () => {
    done = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(task);
    clearTimeout(bound);
  };
}

// The same as a promise, for work that goes on after it.
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => afterNextPaint(resolve));
}
