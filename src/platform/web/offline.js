// The page offline (put before the program's own JavaScript, after
// page.js): the service worker (worker.js) that keeps this build's files.
// A new build's worker waits until this page has fetched all it needs of
// its own build (the program's code and data files), then takes over for
// the next visit, so that no page ever mixes the files of two builds.
'use strict';

(function () {
  // A worker needs a secure context (https, or the loopback).
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  let started = false, registration = null;
  function handOver() {
    if (started && registration && registration.waiting) registration.waiting.postMessage('take over');
  }
  navigator.serviceWorker.register('worker.js').then(found => {
    registration = found;
    handOver();
    registration.addEventListener('updatefound', () => {
      const worker = registration.installing;
      if (worker) worker.addEventListener('statechange', handOver);
    });
  }).catch(error => console.info('StakBlok: the page is not kept for offline play (' + error.message + ')'));
  const initialized = Module.onRuntimeInitialized;
  Module.onRuntimeInitialized = () => {
    if (initialized) initialized();
    started = true;
    handOver();
  };
})();
