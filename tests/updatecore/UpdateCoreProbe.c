/*
 * An outside caller of libCartivoUpdateCore.so, written in C against the
 * public header alone, for the memory check: every result kind once, every
 * returned text freed with CartivoFreeString.
 *
 * usage: cartivo_updatecore_probe BASE_URL
 * The server at BASE_URL answers /newer (newer version), /none (no newer
 * version), /refused (error "True") and /doctype (an answer with a DOCTYPE).
 * Exit status 0 when every result is the expected one.
 */
#include "CartivoUpdateCore.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int failures = 0;

static void expect(const wchar_t* base, const wchar_t* path, const char* type, int expected,
                   const wchar_t* expectedText)
{
    wchar_t url[512];
    wchar_t* download = NULL;
    int result;

    swprintf(url, sizeof url / sizeof url[0], L"%ls%ls", base, path);
    result = CheckForUpdate(url, "probe \"unit\" <1>", type, "1234", "B", NULL, &download);
    if (result != expected) {
        fprintf(stderr, "%ls: result %d, expected %d\n", path, result, expected);
        ++failures;
    }
    if (expectedText == NULL ? download != NULL : (download == NULL || wcscmp(download, expectedText) != 0)) {
        fprintf(stderr, "%ls: unexpected download text\n", path);
        ++failures;
    }
    CartivoFreeString(download);
}

int main(int argc, char** argv)
{
    wchar_t base[256];
    if (argc != 2 || mbstowcs(base, argv[1], sizeof base / sizeof base[0]) == (size_t)-1) {
        fprintf(stderr, "usage: cartivo_updatecore_probe BASE_URL\n");
        return 2;
    }
    base[sizeof base / sizeof base[0] - 1] = L'\0';

    expect(base, L"/newer", "CartX", CARTIVO_UPDATE_NEWER_VERSION, L"https://updates.example/cartivo-2.1.pkg");
    expect(base, L"/none", "CartX", CARTIVO_UPDATE_NO_NEWER_VERSION, L" ");
    expect(base, L"/refused", "CartX", CARTIVO_UPDATE_REFUSED, NULL);
    expect(base, L"/doctype", "CartX", CARTIVO_UPDATE_FAILED, NULL);
    expect(base, L"/newer", "", CARTIVO_UPDATE_NO_NEWER_VERSION, NULL);
    CartivoFreeString(NULL);

    if (failures == 0) {
        printf("probe: all results as expected\n");
    }
    return failures == 0 ? 0 : 1;
}
