<!DOCTYPE html>
<html><head>

<title>t</title>
</head>
<title>again</title>
