/*
 * Wraps the viewer plug-in's service in one shared request record. Each wrapper writes its fields
 * into TheViewRequest, and CallViewer then sets the op and calls the service that ConnectViewer
 * found. SciCall forwards to the control's direct function with the pointer fetched when the
 * window initialises.
 */
#include "viewer_calls.h"

GateFindModule ViewerModule;
ViewRequest TheViewRequest = {sizeof(ViewRequest), 0, {NULL}};
SciDirectFunction SciDirect;
void* SciPointer;
std::atomic<bool> FoldsStarted;

int32_t CallViewer(uint32_t op) {
    TheViewRequest.op = op;
    return reinterpret_cast<ViewServiceFunction>(ViewerModule.service)(&TheViewRequest);
}

int32_t ViewSetStyle(uint32_t style) {
    TheViewRequest.style = style;
    return CallViewer(VIEW_SET_STYLE);
}

int32_t ViewAppend(const char* text) {
    TheViewRequest.text = text;
    return CallViewer(VIEW_APPEND);
}

int32_t ViewAppendStyled(const char* text, uint32_t length, uint32_t style) {
    TheViewRequest.styled.text = text;
    TheViewRequest.styled.length = length;
    TheViewRequest.styled.style = style;
    return CallViewer(VIEW_APPEND_STYLED);
}

int32_t ViewSetIndent(uint32_t level) {
    TheViewRequest.indent = level;
    return CallViewer(VIEW_SET_INDENT);
}

intptr_t SciCall(unsigned message, uintptr_t wparam, intptr_t lparam) {
    // Needs SciDirect and SciPointer set; the header's defaults pass 0 for wparam and lparam.
    return SciDirect(SciPointer, message, wparam, lparam);
}
