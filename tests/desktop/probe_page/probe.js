// The probe page's only script: served from the scheme, so the policy lets
// it run. It records the window events the shell sends.
document.documentElement.dataset.external = "ran";
window.probeEvents = [];
window.addEventListener("mirn-event", (event) => window.probeEvents.push(event.detail));
