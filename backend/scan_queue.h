// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The page queue between a job's reading thread and the front end's thread.
#ifndef TAMRIX_BACKEND_SCAN_QUEUE_H
#define TAMRIX_BACKEND_SCAN_QUEUE_H

#include "device.h"
#include "page.h"
#include "sdk_records.h"

int initialize_pagelink(My_Scanner *handle);
// 0; -1 when no list exists; -2 when the page was stored but no placeholder could be made
// behind it (the queue then takes no further page, and the job's reading ends with NO_MEM).
int add_page_to_pagelink(My_Scanner *handle, const ScannedBmpData *image, int pagenum, unsigned status);
// sane_start's step to the next page: hands the current page `current` back (null: none yet)
// with every skipped page before the next one, then waits for the next deliverable page and
// counts it as taken. Null when the job's reading stopped first, or with *cancelled set on a
// cancel.
PageRecord *take_next_page(My_Scanner *handle, PageRecord *current, bool *cancelled);
// sane_read marks the page it copies from (false: the page already went back after a cancel)
// and lets it go again (handing it back when the reading thread gave back the others).
bool claim_page(My_Scanner *handle, PageRecord *page);
void unclaim_page(My_Scanner *handle, PageRecord *page);
// Reading thread, after a cancel: every stored page that no sane_read is copying goes back
// to the SDK now.
void hand_back_queued_pages(My_Scanner *handle);
// Reading thread, as it ends after a cancel: the queued pages go back as above; true when
// every page of the job is back, so that the job gives the SDK back now (else the read that
// hands back the page it copies does, or the job's release).
bool hand_back_at_reader_end(My_Scanner *handle);
// A child made by fork closes its copy of the parent's job: the records are freed, no page
// goes back to the SDK, no lock is taken (the parent's thread may have held it).
void forget_page_link(My_Scanner *handle);
// Reading thread: the queue holds queue_limit stored pages the front end has not taken. When
// it does, the thread is marked as waiting for room, and the front end wakes it once it has
// taken every queued page.
bool queue_full(My_Scanner *handle);
int unlock_last_pagelink_mutex(My_Scanner *handle);
int remove_page_from_pagelink(My_Scanner *handle, int page);
int remove_page_link(My_Scanner *handle);
int debug_print_all_pagelink(My_Scanner *handle);

#endif
