||set||title||Reject sender||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Reject mail from ||a_reject||?</h1>
<p>The message “||h_subject_raw||” is deleted, and from now on new mail from <strong>||a_reject||</strong> is deleted on the server without being fetched. The address can be taken off the list again on the Settings page, under “Refuse mail from”.</p>
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fld" value="||fld||">
<div class="buttons">
<button type="submit" name="reject" value="1">Reject sender</button>
<a href="||action||?cmd=item&amp;item=||item||&amp;fld=||fld||&amp;utoken=||utoken||">Keep it</a>
</div>
</form>
</main>
||include||foot.inc||
