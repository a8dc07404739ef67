/* The bridge's C interface: NUL-terminated UTF-8 JSON texts in and out.
 *
 * Texts passed in stay the caller's. Texts returned by WA_Start and WA_Call
 * are the caller's to release, exactly once, with WA_Free. An event text is
 * valid only while the callback runs. Every function may be called from any
 * thread; the callback runs on the bridge thread that emits the event, one
 * event at a time, and must not call WA_Stop. */
#ifndef VOZUDEDE_WHATSAPP_BRIDGE_H
#define VOZUDEDE_WHATSAPP_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*wa_event_callback)(void* context, const char* json);

char* WA_Start(const char* optionsJSON, wa_event_callback callback, void* context);
char* WA_Call(const char* method, const char* argumentsJSON);
void WA_Stop(void);
void WA_Free(char* text);

/* Calls callback(context, json) when callback is not null. */
void wa_deliver(wa_event_callback callback, void* context, const char* json);

#ifdef __cplusplus
}
#endif

#endif
