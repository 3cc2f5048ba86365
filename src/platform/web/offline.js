// The page offline (put before the program's own JavaScript, after
// page.js): the service worker (worker.js) that keeps this build's files.
// It is registered once the program has all it needs (its code and its
// data files), so that on a first visit its fetches never hold those up.
// A new build's worker waits for that moment too before it takes over for
// the next visit, so that no page ever mixes the files of two builds.
'use strict';

(function () {
  // A worker needs a secure context (https, or the loopback).
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  function handOver(registration) {
    if (registration.waiting) registration.waiting.postMessage('take over');
  }
  Module.stakblok.when('runtime').then(() => {
    navigator.serviceWorker.register('worker.js').then(registration => {
      handOver(registration);
      registration.addEventListener('updatefound', () => {
        const worker = registration.installing;
        if (worker) worker.addEventListener('statechange', () => handOver(registration));
      });
    }).catch(error => console.info('StakBlok: the page is not kept for offline play (' + error.message + ')'));
  });
})();
