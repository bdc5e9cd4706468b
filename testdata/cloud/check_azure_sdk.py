"""Shows that the Azure analyze fake (azure_fake.py) speaks what the
service's own Python client expects: the client and our raw loader get the
same analysis result from it. Not run by CI; run with the test
environment's Python, which has the client pinned:

    PYTHONPATH=build/python:testdata/cloud $(scripts/test-venv) testdata/cloud/check_azure_sdk.py
"""
import os
import sys
import tempfile

from azure.ai.documentintelligence import DocumentIntelligenceClient
from azure.ai.documentintelligence.models import AnalyzeDocumentRequest
from azure.core.credentials import AzureKeyCredential

from azure_fake import AzureFake
from vorn_tessary.loader.pdf import AzureAIDocumentIntelligenceRawLoader

RESULT = {
    "apiVersion": "2024-11-30", "modelId": "prebuilt-layout", "content": "Hello\nworld",
    "pages": [{"pageNumber": 1, "width": 8.5, "height": 11, "unit": "inch",
               "words": [{"content": "Hello", "confidence": 0.99, "span": {"offset": 0, "length": 5},
                          "polygon": [1, 1, 2, 1, 2, 1.2, 1, 1.2]}],
               "spans": [{"offset": 0, "length": 11}]}],
    "paragraphs": [{"content": "Hello world", "spans": [{"offset": 0, "length": 11}],
                    "boundingRegions": [{"pageNumber": 1, "polygon": [1, 1, 3, 1, 3, 1.2, 1, 1.2]}]}],
    "tables": [{"rowCount": 1, "columnCount": 1,
                "cells": [{"rowIndex": 0, "columnIndex": 0, "content": "x", "spans": []}]}],
}


def main():
    fake = AzureFake(polls=[(200, {"status": "running"}), (200, AzureFake.succeeded(RESULT))])
    with tempfile.TemporaryDirectory() as folder:
        pdf = os.path.join(folder, "doc.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.4 check")
        client = DocumentIntelligenceClient(fake.url, AzureKeyCredential("key"))
        with open(pdf, "rb") as f:
            poller = client.begin_analyze_document(
                "prebuilt-layout", AnalyzeDocumentRequest(bytes_source=f.read()), polling_interval=0)
        theirs = poller.result().as_dict()
        fake.polls = [(200, AzureFake.succeeded(RESULT))]
        ours = AzureAIDocumentIntelligenceRawLoader(fake.url, "key").load(pdf)
    fake.close()
    if ours != theirs:
        print("the client and our loader read different results", file=sys.stderr)
        return 1
    print("the service's client and our raw loader read the same result from the fake")
    return 0


if __name__ == "__main__":
    sys.exit(main())
