/*
 * CartivoUpdateCore: asks an update server whether a newer version exists
 * for one unit.
 *
 * Link with libCartivoUpdateCore.so; this header is all a caller needs and
 * compiles as C and as C++. Only the two functions below are exported.
 *
 * The exchange
 *   The library posts an XML request over HTTPS to the given address:
 *
 *     <?xml version="1.0" encoding="utf-8" ?>  <Cartivo>  <Request type="version">
 *       <Unit id=".." type=".." number=".." revision=".." pcFirmware=".." />
 *     </Request> </Cartivo>
 *
 *   (shown folded; the text sent keeps its fixed runs of blanks) with the
 *   header "Accept: text\xml" (a real backslash), and reads the XML answer:
 *
 *     <Cartivo>
 *       <Response error="False">
 *         <VersionChange>True</VersionChange>
 *         <Download>https://updates.example/cartivo-2.1.pkg</Download>
 *       </Response>
 *     </Cartivo>
 *
 *   `VersionChange` "False" means no newer version; any other text means a
 *   newer one exists and `Download` says where it is (the two elements may
 *   come in either order). `error` "True" means the server refused the
 *   request. The HTTP status of the answer is not looked at: only the XML
 *   decides. Leading and trailing blanks of element texts are ignored.
 *
 * Transport rules
 *   - Only "https" addresses are used. Any other scheme ("http" included)
 *     returns CARTIVO_UPDATE_FAILED without any network access: the address
 *     that comes back decides what an installer fetches and runs, so it must
 *     not be forgeable on the way.
 *   - The server certificate must chain to a CA of the system store (OpenSSL's
 *     default locations, so SSL_CERT_FILE and SSL_CERT_DIR are honoured) and
 *     must name the host of the address (DNS name, or IP address for an
 *     address given as an IP literal). Invalid certificates (expired, wrong name,
 *     unknown issuer, wrong purpose) are rejected; there is no way to accept
 *     one. Revocation is not checked: the library contacts no OCSP responder
 *     and fetches no CRL.
 *   - TLS 1.2 or newer. Connecting may take up to 60 s, sending and each
 *     wait for the answer up to 30 s each.
 *   - Answers larger than 1 MiB are refused. Answers are parsed with DTDs
 *     refused: an answer holding a DOCTYPE is rejected before anything it
 *     names is fetched, and no external entity is ever loaded.
 *
 * Threads
 *   CheckForUpdate blocks until the exchange ends. It keeps no state between
 *   calls and may be called from several threads at once.
 */
#ifndef CARTIVO_UPDATE_CORE_H
#define CARTIVO_UPDATE_CORE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CARTIVO_UPDATE_CORE_API __attribute__((visibility("default")))
#else
#define CARTIVO_UPDATE_CORE_API
#endif

/* Results of CheckForUpdate. */
enum {
    /* A required argument (server address, type, number, revision) is null
     * or empty: nothing was done and *download is unchanged. Or the server
     * says there is no newer version: *download receives a new text holding
     * one space (" "). Set *download to NULL before the call to tell the two
     * apart. */
    CARTIVO_UPDATE_NO_NEWER_VERSION = 0,
    /* A newer version exists: *download receives a new text holding the
     * answer's `Download` text. */
    CARTIVO_UPDATE_NEWER_VERSION = 1,
    /* The exchange failed: the address is not a usable https URL (http
     * included), the connection or TLS handshake failed (untrusted or
     * mismatching certificate among others), sending or receiving failed or
     * timed out, the answer is larger than 1 MiB, is not well-formed XML or
     * holds a DOCTYPE, or lacks the `Cartivo` root or its `Response`
     * element. *download is unchanged. */
    CARTIVO_UPDATE_FAILED = 2,
    /* The request could not be built (a unit field is not valid UTF-8 or
     * holds a character XML cannot carry, the request would be longer than
     * 1023 characters, in which case nothing is sent; or download is NULL),
     * the server refused (`error` is "True"), `VersionChange` is missing, or
     * a newer version was announced without `Download`. *download is
     * unchanged. */
    CARTIVO_UPDATE_REFUSED = 3
};

/*
 * Asks the update server at serverUrl whether a newer version exists for the
 * unit.
 *
 *   serverUrl     wide text (wchar_t, UTF-32 on Linux): the https address to
 *                 post to. Required.
 *   unitId        UTF-8 text, attribute `id`. May be NULL or empty.
 *   unitType      UTF-8 text, attribute `type`. Required.
 *   unitNumber    UTF-8 text, attribute `number`. Required.
 *   unitRevision  UTF-8 text, attribute `revision`. Required.
 *   pcFirmware    UTF-8 text or NULL, attribute `pcFirmware`; NULL or empty
 *                 is sent as "Not Connected".
 *   download      where the result text is stored (see the results above).
 *
 * Unit fields are placed into the request as attribute values, escaped, so
 * quotes and angle brackets in them are carried as text and cannot change
 * the request's structure. The request (with the escaped fields) may be at
 * most 1023 bytes of UTF-8.
 *
 * Ownership: every text stored into *download is allocated by this library
 * and must be released with CartivoFreeString, never with free() or delete.
 * Nothing is stored on results 2 and 3, so there is nothing to free then.
 *
 * Returns one of the CARTIVO_UPDATE_ values above; never throws.
 */
CARTIVO_UPDATE_CORE_API int CheckForUpdate(const wchar_t* serverUrl,
                                           const char* unitId,
                                           const char* unitType,
                                           const char* unitNumber,
                                           const char* unitRevision,
                                           const char* pcFirmware,
                                           wchar_t** download);

/* Releases a text returned by CheckForUpdate. NULL is accepted and ignored. */
CARTIVO_UPDATE_CORE_API void CartivoFreeString(wchar_t* text);

#ifdef __cplusplus
}
#endif

#endif /* CARTIVO_UPDATE_CORE_H */
