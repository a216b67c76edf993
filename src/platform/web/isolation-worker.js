// The page's service worker, for hosts that send no isolation headers: it fetches the site's own
// files as the page asks for them and hands them back with the two headers that make the page
// cross-origin isolated (the intro's threads share memory, which a browser grants only then). The
// page registers it when it finds itself not isolated and reloads once under it.
'use strict';

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
    const request = event.request;
    // Only the site's own files; a cache-only request from elsewhere cannot be fetched again here.
    if (new URL(request.url).origin !== self.location.origin)
        return;
    if (request.cache === 'only-if-cached' && request.mode !== 'same-origin')
        return;
    event.respondWith(fetch(request).then((response) => {
        if (response.type === 'opaque' || response.type === 'opaqueredirect')
            return response;
        const headers = new Headers(response.headers);
        headers.set('Cross-Origin-Opener-Policy', 'same-origin');
        headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
        // A response of these statuses has no body, and a new one may not be given one.
        const body = [101, 204, 205, 304].includes(response.status) ? null : response.body;
        return new Response(body, { status: response.status, statusText: response.statusText, headers });
    }));
});
