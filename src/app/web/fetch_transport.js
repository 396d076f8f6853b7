// The browser half of FetchTransport (fetch_transport.hpp): each request is one fetch(), its
// answer kept here until the game copies it in (hr_fetch_done, then hr_fetch_take).
mergeInto(LibraryManager.library, {
  $HrFetch: {
    requests: {}, // ticket -> {controller, timer, timedOut, tooLarge, answer}
    // HttpFailure's numbers.
    None: 0, Unreachable: 1, Timeout: 2, Dropped: 3, TooLarge: 5, Other: 6,

    finish: function(ticket, status, failure, headers, body, error) {
      var request = HrFetch.requests[ticket];
      if (!request) return; // aborted with its transport
      clearTimeout(request.timer);
      var encoder = new TextEncoder();
      request.answer = {headers: encoder.encode(headers), body: body || new Uint8Array(0),
                        error: encoder.encode(error || '')};
      _hr_fetch_done(ticket, status, failure, request.answer.headers.length,
                     request.answer.body.length, request.answer.error.length);
    },

    // Why a fetch() or its body failed, in words of our own: the browser's message may name the
    // address. Node names the socket's error (node runs the tests); a browser says only that it
    // failed, which reads as a connection never made.
    failure: function(request, e, statusCame, timeoutMs, maxBytes) {
      if (request.timedOut)
        return [HrFetch.Timeout, 'no answer within ' + timeoutMs + ' ms'];
      if (request.tooLarge)
        return [HrFetch.TooLarge, 'the answer is larger than ' + maxBytes + ' bytes'];
      if (statusCame) return [HrFetch.Other, 'the answer broke off'];
      var code = e && e.cause && e.cause.code;
      if (code === 'ECONNRESET' || code === 'EPIPE' || code === 'UND_ERR_SOCKET')
        return [HrFetch.Dropped, 'the connection closed before an answer'];
      return [HrFetch.Unreachable, 'no connection could be made'];
    },

    // The body, chunk by chunk, until it ends or passes `maxBytes` (a promise of its bytes).
    readBody: function(response, request, maxBytes) {
      var tooLarge = function() {
        request.tooLarge = true;
        request.controller.abort();
        return Promise.reject(new Error('too large'));
      };
      if (Number(response.headers.get('Content-Length')) > maxBytes) return tooLarge();
      if (!response.body) return Promise.resolve(new Uint8Array(0));
      var reader = response.body.getReader();
      var chunks = [], total = 0;
      var more = function(next) {
        if (next.done) {
          var body = new Uint8Array(total), at = 0;
          chunks.forEach(function(chunk) { body.set(chunk, at); at += chunk.length; });
          return body;
        }
        total += next.value.length;
        if (total > maxBytes) return tooLarge();
        chunks.push(next.value);
        return reader.read().then(more);
      };
      return reader.read().then(more);
    },
  },

  hr_fetch_start__deps: ['$HrFetch'],
  hr_fetch_start: function(ticket, method, url, headers, headersLength, body, bodyLength,
                           timeoutMs, maxBytes) {
    var request = {controller: new AbortController(), timedOut: false, tooLarge: false};
    HrFetch.requests[ticket] = request;
    request.timer = setTimeout(function() {
      request.timedOut = true;
      request.controller.abort();
    }, timeoutMs);
    var init = {method: UTF8ToString(method), headers: new Headers(), redirect: 'manual',
                cache: 'no-store', signal: request.controller.signal};
    var statusCame = false;
    try {
      UTF8ToString(headers, headersLength).split('\n').forEach(function(line) {
        var colon = line.indexOf(':');
        if (colon > 0) init.headers.append(line.slice(0, colon), line.slice(colon + 1));
      });
      // A copy: the game's memory may move while the request is out.
      if (init.method !== 'GET') init.body = HEAPU8.slice(body, body + bodyLength);
    } catch (e) {
      setTimeout(function() {
        HrFetch.finish(ticket, 0, HrFetch.Other, '', null, 'the browser refused the request');
      }, 0);
      return;
    }
    fetch(UTF8ToString(url), init).then(function(response) {
      if (response.type === 'opaqueredirect') {
        HrFetch.finish(ticket, 0, HrFetch.Other, '', null, 'the answer is a redirect, not followed');
        return;
      }
      statusCame = true;
      return HrFetch.readBody(response, request, maxBytes).then(function(bytes) {
        var lines = '';
        response.headers.forEach(function(value, name) { lines += name + ':' + value + '\n'; });
        HrFetch.finish(ticket, response.status, HrFetch.None, lines, bytes, '');
      });
    }).catch(function(e) {
      var why = HrFetch.failure(request, e, statusCame, timeoutMs, maxBytes);
      HrFetch.finish(ticket, 0, why[0], '', null, why[1]);
    });
  },

  hr_fetch_take__deps: ['$HrFetch'],
  hr_fetch_take: function(ticket, headers, body, error) {
    var request = HrFetch.requests[ticket];
    delete HrFetch.requests[ticket];
    if (!request || !request.answer) return;
    HEAPU8.set(request.answer.headers, headers);
    HEAPU8.set(request.answer.body, body);
    HEAPU8.set(request.answer.error, error);
  },

  hr_fetch_abort__deps: ['$HrFetch'],
  hr_fetch_abort: function(ticket) {
    var request = HrFetch.requests[ticket];
    delete HrFetch.requests[ticket];
    if (!request) return;
    clearTimeout(request.timer);
    request.controller.abort();
  },

  // Writes as much of the origin as fits and gives its whole length in bytes.
  hr_page_origin: function(out, capacity) {
    var origin = typeof location === 'object' ? location.origin : '';
    stringToUTF8(origin, out, capacity);
    return lengthBytesUTF8(origin);
  },
});
