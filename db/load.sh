#!/usr/bin/env bash
# Placeholder until the reference database lands.
exit 0
