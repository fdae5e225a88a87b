#!/bin/sh
# Doxygen's input filter for the public headers: their comments are plain
# // comments, written for people reading the header; this reads them as
# doxygen's, so that the reference shows what the headers say. A banner at
# the top of a file documents the file; a comment before a declaration
# documents it; a comment after one on its line (`int x;  // why`) documents
# that member.
#   comments_filter.sh HEADER
exec sed -E \
  -e '1s#^//( |$)#/// @file\n///\1#' \
  -e 's#^([[:space:]]*)//( |$)#\1///\2#' \
  -e 's#^([^/"]*[;,{])[[:space:]]+//( |$)#\1  ///<\2#' \
  "$1"
